#include "engine/counter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "engine/decode.h"
#include "engine/on_threads.h"
#include "engine/phrase_table.h"
#include "engine/row_order.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

namespace {

// A piece of one file's text, tokenized as one unit of work. A piece ends at a line break,
// or, inside a very long line, at a space: then the next piece continues that line.
struct Segment {
    std::string_view text;
    std::size_t file = 0;          // index into the run's texts
    bool continuesLine = false;    // starts in the middle of a line
    bool endsLine = true;          // its last line ends within it
    std::vector<WordId> tokens;
};


class Run {
public:
    Run(std::span<const std::string> paths, const CountOptions& options, CountObserver* observer)
        : m_paths(paths), m_options(options), m_observer(observer ? observer : &m_silent)
    {
        m_threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        // Each distinct length is counted once, weighted by how often it is listed.
        std::map<int, std::uint32_t> weights;
        for (int length : options.lengths)
            if (length > 0)
                ++weights[length];
        m_lengths.assign(weights.begin(), weights.end());
        if (m_threads == 1) {
            m_resolvers.push_back(std::make_unique<WordResolver>(m_words));
        } else {
            for (unsigned t = 0; t < m_threads; ++t)
                m_resolvers.push_back(std::make_unique<WordResolver>(m_words, t, m_threads));
        }
        m_tables.resize(m_threads);
        for (unsigned p = 0; p < m_threads; ++p)
            for (const auto& [length, weight] : m_lengths)
                m_tables[p].push_back(makePhraseTable(length, p, m_threads));
    }

    CountResult run()
    {
        m_progress.filesTotal = m_paths.size();
        m_carry.assign(m_threads, std::vector<std::vector<WordId>>(m_lengths.size()));
        while (fillBatch()) {
            countBatch();
            if (m_result.cancelled)
                return std::move(m_result);
            releaseDoneTexts();
        }
        if (m_result.cancelled)
            return std::move(m_result);
        // The text of the last batch is no longer needed: free it before the rows are built.
        m_texts = {};
        m_segments = {};
        m_queue = {};
        m_result.rows = collectRows();
        m_result.bytesRead = m_progress.bytesRead;
        return std::move(m_result);
    }

private:
    bool checkCancelled()
    {
        if (!m_result.cancelled && m_observer->cancelled())
            m_result.cancelled = true;
        return m_result.cancelled;
    }

    // Takes pieces for the next batch, reading further files as needed, until the batch holds
    // batchBytes of text. A file larger than that is spread over several batches, so memory
    // stays within one file plus one batch. Returns false when nothing is left (or cancelled).
    bool fillBatch()
    {
        m_segments.clear();
        std::size_t bytes = 0;
        while (bytes < m_options.batchBytes && m_segments.size() < m_options.batchPieces) {
            if (m_queue.empty()) {
                if (m_nextFile >= m_paths.size() || checkCancelled())
                    break;
                readNextFiles();
                continue;
            }
            bytes += m_queue.front().text.size();
            m_segments.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        return !m_segments.empty() && !m_result.cancelled;
    }

    // Reads and decodes the next small files on all threads at once, a few megabytes of them;
    // a larger file among them is read alone afterwards, so that big files are still held
    // one at a time. Their pieces join the queue in list order.
    void readNextFiles()
    {
        constexpr std::size_t kGroupFiles = 1024;
        constexpr std::size_t kGroupBytes = 4u << 20;
        constexpr std::size_t kSmallFile = 1u << 20;
        struct Read {
            std::optional<FileBytes> file;  // empty: a larger file
            std::string text;                // decoded
            std::size_t bytes = 0;           // as read, before decoding
        };

        const std::size_t first = m_nextFile;
        const std::size_t end = std::min(m_paths.size(), first + kGroupFiles);
        std::vector<Read> group(end - first);
        std::atomic<std::size_t> next{first};
        std::atomic<std::size_t> groupBytes{0};
        auto decode = [](Read& read) {
            if (!read.file->unreadable) {
                read.bytes = read.file->bytes.size();
                read.text = decodeToUtf8(std::move(read.file->bytes));
            }
        };
        onThreads(m_threads, [&](unsigned) {
            for (std::size_t i; groupBytes < kGroupBytes && (i = next++) < end;) {
                Read& read = group[i - first];
                read.file = readFileUpTo(m_paths[i], kSmallFile, m_options.readBlock, m_options.readHook);
                if (read.file) {
                    decode(read);
                    groupBytes += read.bytes;
                }
            }
        });
        const std::size_t taken = std::min(next.load(), end);
        for (std::size_t i = first; i < taken; ++i) {
            if (checkCancelled())
                return;
            Read& read = group[i - first];
            if (!read.file) {
                read.file = readWholeFile(m_paths[i], m_options.readBlock, m_options.readHook);
                decode(read);
            }
            if (read.file->problem) {
                m_result.problems.push_back(*read.file->problem);
                m_observer->fileFailed(*read.file->problem);
            }
            if (!read.file->unreadable) {
                m_progress.bytesRead += read.bytes;
                m_texts.push_back(std::move(read.text));
                cutIntoSegments(m_texts.back(), m_textBase + m_texts.size() - 1);
            }
            read = {};
            ++m_progress.filesDone;
            m_observer->progress(m_progress);
            m_nextFile = i + 1;
        }
    }

    // Frees the texts whose pieces have all been counted.
    void releaseDoneTexts()
    {
        const std::size_t firstNeeded = m_queue.empty() ? m_textBase + m_texts.size() : m_queue.front().file;
        while (m_textBase < firstNeeded && !m_texts.empty()) {
            m_texts.pop_front();
            ++m_textBase;
        }
    }

    static bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

    void cutIntoSegments(std::string_view text, std::size_t file)
    {
        const std::size_t piece = std::max<std::size_t>(1, m_options.segmentBytes);
        std::size_t start = 0;
        bool continues = false;
        while (start < text.size()) {
            std::size_t end = text.size();
            bool endsLine = true;
            if (start + piece < text.size()) {
                // A line break is looked for a little past the piece's size only: scanning a
                // very long line to its end for every piece would take quadratic time.
                const std::size_t limit = std::min(text.size(), start + 4 * piece);
                end = nextLineStart(text.substr(0, limit), start + piece);
                if (end == limit && limit < text.size() && !isLineBreak(text[limit - 1])) {
                    // A very long line: cut after the next space or tab instead, or where the
                    // word running there ends its line.
                    std::size_t cut = start + piece;
                    while (cut < text.size() && text[cut] != ' ' && text[cut] != '\t' && !isLineBreak(text[cut]))
                        ++cut;
                    if (cut == text.size() || isLineBreak(text[cut])) {
                        end = nextLineStart(text.substr(0, std::min(text.size(), cut + 2)), cut);
                    } else {
                        end = cut + 1;
                        endsLine = false;
                    }
                }
            }
            m_queue.push_back(Segment{text.substr(start, end - start), file, continues, endsLine, {}});
            continues = !endsLine;
            start = end;
        }
    }

    void countBatch()
    {
        if (m_segments.empty())
            return;
        const unsigned workers =
            static_cast<unsigned>(std::min<std::size_t>(m_threads, m_segments.size()));

        std::atomic<std::size_t> nextSegment{0};
        std::atomic<bool> stop{false};
        onThreads(workers, [&](unsigned t) {
            WordResolver& resolver = *m_resolvers[t];
            for (std::size_t s; !stop && (s = nextSegment++) < m_segments.size();) {
                Segment& segment = m_segments[s];
                segment.tokens.reserve(segment.text.size() / 5);
                tokenizeDeferred(segment.text, resolver, segment.tokens, segment.endsLine);
                if (t == 0 && checkCancelled())
                    stop = true;
            }
            // The new words of all of this thread's pieces are looked up together.
            resolver.settle();
        }, &stop);
        if (checkCancelled())
            return;

        // Every thread reads every line but counts only the phrases of its own partition.
        onThreads(m_threads, [&](unsigned p) {
            for (std::size_t s = 0; s < m_segments.size() && !stop; ++s) {
                const Segment& segment = m_segments[s];
                for (std::size_t k = 0; k < m_lengths.size(); ++k)
                    countSegment(segment, *m_tables[p][k], m_lengths[k].second, m_carry[p][k]);
                if (p == 0 && checkCancelled())
                    stop = true;
            }
        }, &stop);
    }

    // Counts the lines of one piece. A line cut by a piece boundary continues from `carry`, the
    // last words of its earlier part (fewer than the phrase length, so no phrase is counted
    // twice), and leaves its own last words there for the next piece.
    static void countSegment(const Segment& segment, PhraseTable& table, std::uint32_t weight,
                             std::vector<WordId>& carry)
    {
        std::span<const WordId> tokens = segment.tokens;
        if (!segment.continuesLine)
            carry.clear();
        auto lineEnd = [&tokens] { return std::find(tokens.begin(), tokens.end(), kLineEnd) - tokens.begin(); };
        if (!carry.empty()) {
            // The rest of the line begun in an earlier piece.
            const auto end = static_cast<std::size_t>(lineEnd());
            carry.insert(carry.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end));
            table.addLine(carry, weight);
            if (end == tokens.size()) {
                keepTail(carry, carry, table.length());
                return;
            }
            carry.clear();
            tokens = tokens.subspan(end + 1);
        }
        // Whole lines, then the start of a line the next piece goes on with.
        std::size_t whole = tokens.size();
        if (!segment.endsLine) {
            while (whole > 0 && tokens[whole - 1] != kLineEnd)
                --whole;
        }
        table.addLines(tokens.first(whole), weight);
        if (!segment.endsLine) {
            const auto rest = tokens.subspan(whole);
            table.addLine(rest, weight);
            keepTail(carry, rest, table.length());
        }
    }

    // carry = the last length-1 words of line (line may be carry itself).
    static void keepTail(std::vector<WordId>& carry, std::span<const WordId> line, int length)
    {
        const std::size_t keep = std::min<std::size_t>(line.size(), static_cast<std::size_t>(length - 1));
        std::vector<WordId> tail(line.end() - static_cast<std::ptrdiff_t>(keep), line.end());
        carry = std::move(tail);
    }

    PhraseRows collectRows()
    {
        // Each partition takes the ids of its repeated phrases out of its tables and frees
        // them before the rows are ordered.
        std::vector<RepeatedPhrases> parts(m_threads);
        onThreads(m_threads, [&](unsigned p) {
            for (const auto& table : m_tables[p]) {
                table->visitRepeated([&](std::span<const WordId> ids, PhraseCount count) {
                    parts[p].add(ids.data(), static_cast<std::uint32_t>(ids.size()), count);
                });
            }
            m_tables[p].clear();
        });
        return orderRows(parts, m_words, m_threads);
    }

    std::span<const std::string> m_paths;
    const CountOptions& m_options;
    CountObserver m_silent;
    CountObserver* m_observer;
    unsigned m_threads = 1;
    std::vector<std::pair<int, std::uint32_t>> m_lengths;  // length, weight
    WordDict m_words;
    std::vector<std::unique_ptr<WordResolver>> m_resolvers;  // one per thread
    std::vector<std::vector<std::unique_ptr<PhraseTable>>> m_tables;  // [partition][length]
    std::deque<std::string> m_texts;  // files whose pieces are not all counted yet
    std::size_t m_textBase = 0;        // file index of m_texts.front()
    std::size_t m_nextFile = 0;
    std::deque<Segment> m_queue;       // pieces waiting for a batch
    std::vector<Segment> m_segments;   // the current batch
    std::vector<std::vector<std::vector<WordId>>> m_carry;  // [partition][length]
    CountProgress m_progress;
    CountResult m_result;
};

}  // namespace

bool rowOrder(const PhraseRow& a, const PhraseRow& b)
{
    if (a.count != b.count)
        return a.count < b.count;
    // memcmp compares unsigned bytes, so the order of UTF-8 text is the order of code points.
    const int c = std::memcmp(a.phrase.data(), b.phrase.data(), std::min(a.phrase.size(), b.phrase.size()));
    if (c != 0)
        return c < 0;
    return a.phrase.size() < b.phrase.size();
}

CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer)
{
    Run run(paths, options, observer);
    return run.run();
}

}  // namespace tallyweave::engine
