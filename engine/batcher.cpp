#include "engine/batcher.h"

#include <algorithm>
#include <atomic>

#include "engine/on_threads.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

namespace {

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

}  // namespace

Batcher::Batcher(TextSource& source, const CountPlan& plan, const WordRules& rules, RunProgress& progress)
    : m_source(source), m_plan(plan), m_rules(rules.any() ? &rules : nullptr), m_progress(progress)
{
}

bool Batcher::fill()
{
    m_segments.clear();
    std::size_t bytes = 0;
    while (bytes < m_plan.batchBytes && m_segments.size() < m_plan.batchPieces) {
        if (m_queue.empty()) {
            std::optional<TextPiece> piece = m_source.next();
            if (!piece)
                break;
            m_texts.push_back(std::move(piece->text));
            cutIntoSegments(m_texts.back(), m_textBase + m_texts.size() - 1, piece->continuesLine, piece->endsLine);
            continue;
        }
        bytes += m_queue.front().text.size();
        m_segments.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    return !m_segments.empty() && !m_progress.wasCancelled();
}

void Batcher::tokenize(Vocabulary& vocabulary)
{
    if (m_segments.empty())
        return;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(m_plan.threads, m_segments.size()));
    std::atomic<std::size_t> nextSegment{0};
    std::atomic<bool> stop{false};
    onThreads(workers, [&](unsigned t) {
        WordResolver& resolver = vocabulary.resolver(t);
        for (std::size_t s; !stop && (s = nextSegment++) < m_segments.size();) {
            Segment& segment = m_segments[s];
            segment.tokens.reserve(segment.text.size() / 5);
            tokenizeDeferred(segment.text, resolver, segment.tokens, segment.endsLine, segment.continuesLine, m_rules);
            if (t == 0 && m_progress.cancelled())
                stop = true;
        }
        // The new words of all of this thread's pieces are looked up together.
        resolver.settle();
    }, &stop);
}

void Batcher::releaseDone()
{
    const std::size_t firstNeeded = m_queue.empty() ? m_textBase + m_texts.size() : m_queue.front().file;
    while (m_textBase < firstNeeded && !m_texts.empty()) {
        m_texts.pop_front();
        ++m_textBase;
    }
}

void Batcher::clear()
{
    m_texts = {};
    m_segments = {};
    m_queue = {};
}

// Cuts a text into pieces for the threads. `continuesLine`: the text starts in the middle of
// a line; `lastEndsLine`: its last line ends with it.
void Batcher::cutIntoSegments(std::string_view text, std::size_t file, bool continuesLine, bool lastEndsLine)
{
    const std::size_t piece = std::max<std::size_t>(1, m_plan.segmentBytes);
    std::size_t start = 0;
    bool continues = continuesLine;
    while (start < text.size()) {
        std::size_t end = text.size();
        bool endsLine = lastEndsLine;
        if (start + piece < text.size()) {
            // A line break is looked for a little past the piece's size only: scanning a very
            // long line to its end for every piece would take quadratic time.
            const std::size_t limit = std::min(text.size(), start + 4 * piece);
            end = nextLineStart(text.substr(0, limit), start + piece);
            if (end == limit && limit < text.size() && !isLineBreak(text[limit - 1])) {
                // A very long line: cut after the next space or tab instead, or where the word
                // running there ends its line.
                std::size_t cut = start + piece;
                while (cut < text.size() && text[cut] != ' ' && text[cut] != '\t' && !isLineBreak(text[cut]))
                    ++cut;
                if (cut == text.size() || isLineBreak(text[cut])) {
                    end = nextLineStart(text.substr(0, std::min(text.size(), cut + 2)), cut);
                } else {
                    end = cut + 1;
                    // A cut at the very end of the text is the text's own end.
                    endsLine = end == text.size() && lastEndsLine;
                }
            }
        }
        m_queue.push_back(Segment{text.substr(start, end - start), file, continues, endsLine, {}});
        continues = !endsLine;
        start = end;
    }
}

}  // namespace tallyweave::engine
