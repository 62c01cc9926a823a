#include "engine/text_source.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include "engine/on_threads.h"

namespace tallyweave::engine {

TextSource::TextSource(std::span<const std::string> paths, bool htmlAsText, const CountTuning& tuning,
                       const CountSeams& seams, const CountPlan& plan, RunProgress& progress)
    : m_paths(paths), m_htmlAsText(htmlAsText), m_tuning(tuning), m_seams(seams), m_plan(plan), m_progress(progress)
{
    m_progress.setFilesTotal(paths.size());
}

std::optional<TextPiece> TextSource::next()
{
    for (;;) {
        if (m_progress.cancelled())
            return std::nullopt;
        std::optional<TextPiece> piece;
        if (m_big)
            piece = readBigPiece();
        else if (m_groupNext < m_group.size())
            piece = takeGroup();
        else if (m_nextFile < m_paths.size())
            readNextFiles();
        else
            return std::nullopt;
        if (piece)
            return piece;
    }
}

void TextSource::decode(Read& read, const std::string& path) const
{
    if (!read.file->unreadable) {
        read.bytes = read.file->bytes.size();
        read.text = decodeToUtf8(std::move(read.file->bytes));
        if (m_htmlAsText && isHtmlFile(path, std::string_view(read.text).substr(0, 64)))
            read.text = htmlToText(read.text);
    }
}

void TextSource::fileDone(std::size_t index)
{
    m_progress.fileDone();
    m_nextFile = index + 1;
}

// Reads and decodes the next files on all threads at once, about a batch of them; a file
// larger than a thread's share of that (or than a piece) is read alone when its turn comes.
// Each thread goes past the batch by one file at most, so a group holds at most two batches.
void TextSource::readNextFiles()
{
    constexpr std::size_t kGroupFiles = 1024;
    const std::size_t kGroupBytes = std::max<std::size_t>(4u << 20, m_plan.batchBytes);
    const std::size_t kSmallFile =
        std::min<std::size_t>(m_plan.pieceBytes, std::max<std::size_t>(1u << 20, kGroupBytes / m_plan.threads));

    const std::size_t first = m_nextFile;
    const std::size_t end = std::min(m_paths.size(), first + kGroupFiles);
    m_group.assign(end - first, Read{});
    std::atomic<std::size_t> next{first};
    std::atomic<std::size_t> groupBytes{0};
    onThreads(m_plan.threads, [&](unsigned) {
        for (std::size_t i; groupBytes < kGroupBytes && (i = next++) < end;) {
            Read& read = m_group[i - first];
            read.file = readFileUpTo(m_paths[i], kSmallFile, m_tuning.readBlock, m_seams.readHook);
            if (read.file) {
                decode(read, m_paths[i]);
                groupBytes += read.bytes;
            }
        }
    });
    m_group.resize(std::min(next.load(), end) - first);
    m_groupFirst = first;
    m_groupNext = 0;
}

// Takes the next file read ahead, in list order, until one gives text or a larger one has to
// be read in pieces.
std::optional<TextPiece> TextSource::takeGroup()
{
    while (m_groupNext < m_group.size()) {
        if (m_progress.cancelled())
            return std::nullopt;
        Read& read = m_group[m_groupNext];
        const std::size_t index = m_groupFirst + m_groupNext;
        if (!read.file && openLarge(index, read)) {
            ++m_groupNext;
            return std::nullopt;
        }
        if (read.file->problem)
            m_progress.fileFailed(*read.file->problem);
        std::optional<TextPiece> piece;
        if (!read.file->unreadable) {
            m_progress.addBytesRead(read.bytes);
            piece = TextPiece{std::move(read.text)};
        }
        read = {};
        ++m_groupNext;
        fileDone(index);
        if (piece)
            return piece;
    }
    m_group.clear();
    m_groupNext = 0;
    return std::nullopt;
}

// A file too large to read ahead. One that fits in a piece is read whole into `read`; a larger
// one has its encoding found by a first pass over its bytes and is then read and decoded
// piece by piece (returns true).
bool TextSource::openLarge(std::size_t index, Read& read)
{
    auto opened = InputFile::open(m_paths[index]);
    if (auto* problem = std::get_if<FileProblem>(&opened)) {
        read.file = FileBytes{{}, std::move(*problem), true};
        return false;
    }
    InputFile& file = std::get<InputFile>(opened);
    if (file.size() <= m_plan.pieceBytes) {
        read.file = readWholeFile(m_paths[index], m_tuning.readBlock, m_seams.readHook);
        decode(read, m_paths[index]);
        return false;
    }
    std::string head;
    if (auto problem = file.read(head, EncodingDetector::kDetectionHead, m_tuning.readBlock)) {
        read.file = FileBytes{{}, std::move(*problem), true};
        return false;
    }
    std::unique_ptr<HtmlText> html;
    if (m_htmlAsText && isHtmlFile(m_paths[index], decodeToUtf8(head.substr(0, 256)).substr(0, 64)))
        html = std::make_unique<HtmlText>();
    EncodingDetector detector(head, file.size());
    std::string piece = std::move(head);
    while (detector.needed() && !file.atEnd()) {
        if (m_progress.cancelled())
            return true;
        if (auto problem = file.read(piece, m_plan.pieceBytes, m_tuning.readBlock)) {
            read.file = FileBytes{{}, std::move(*problem), true};
            return false;
        }
        const std::size_t end = file.atEnd() ? piece.size() : std::max<std::size_t>(pieceEnd(piece, Encoding::Utf8), 1);
        detector.add(std::string_view(piece).substr(0, end));
        piece.erase(0, end);
    }
    if (!piece.empty())
        detector.add(piece);
    file.rewind();
    m_big.emplace(LargeFile{std::move(file), detector.result(), index, true, false, {}, {}, false, std::move(html)});
    return true;
}

// Reads and decodes the next piece of the large file. A piece ends after its last line break,
// or inside a very long line after its last space; the rest waits for the next piece.
std::optional<TextPiece> TextSource::readBigPiece()
{
    LargeFile& big = *m_big;
    std::string raw = std::move(big.raw);
    const std::size_t before = raw.size();
    if (auto problem = big.file.read(raw, m_plan.pieceBytes, m_tuning.readBlock, m_seams.readHook)) {
        // What was counted of the file stays counted; the rest of it is left out.
        m_progress.fileFailed(*problem);
        const std::size_t index = big.index;
        m_big.reset();
        fileDone(index);
        return std::nullopt;
    }
    m_progress.addBytesRead(raw.size() - before);
    const bool atEnd = big.file.atEnd();
    std::size_t end = raw.size();
    if (!atEnd) {
        end = pieceEnd(raw, big.decoding.detected.encoding);
        if (end == 0) {
            big.raw = std::move(raw);
            return std::nullopt;
        }
    }
    big.raw = raw.substr(end);
    raw.resize(end);
    // The text not counted yet grows in place and only its new part is searched, so that a
    // word or line of any length costs time in proportion to its length, and memory once
    // beside the bytes read: the text kept holds no line break, and after a cut at a space
    // (or none) no space either.
    const std::size_t kept = big.text.size();
    if (big.html)
        big.text += big.html->add(decodePiece(raw, big.decoding, big.first), atEnd);
    else
        big.text += decodePiece(raw, big.decoding, big.first);
    big.first = false;
    raw = {};

    bool endsLine = true;
    std::string text;
    if (atEnd) {
        text = std::move(big.text);
        big.text.clear();
    } else {
        const std::string_view fresh = std::string_view(big.text).substr(kept);
        std::size_t cut = 0;  // the text counted now ends there
        if (const std::size_t lineEnd = fresh.find_last_of("\n\r"); lineEnd != std::string_view::npos) {
            cut = kept + lineEnd + 1;
            big.textHasSpaces = true;
        } else {
            endsLine = false;
            if (const std::size_t space = fresh.find_last_of(" \t"); space != std::string_view::npos)
                cut = kept + space + 1;
            else if (const std::size_t older = big.textHasSpaces ? std::string_view(big.text).substr(0, kept).find_last_of(" \t")
                                                                 : std::string_view::npos;
                     older != std::string_view::npos)
                cut = older + 1;
            big.textHasSpaces = false;
        }
        // Without a break or a space the piece is one word that goes on: keep it all.
        if (cut > 0) {
            text = std::move(big.text);
            big.text = text.substr(cut);
            text.resize(cut);
        }
    }
    std::optional<TextPiece> piece;
    if (!text.empty()) {
        piece = TextPiece{std::move(text), big.midLine, endsLine};
        big.midLine = !endsLine;
    }
    if (atEnd) {
        if (auto changed = big.file.changed())
            m_progress.fileFailed(*changed);
        const std::size_t index = big.index;
        m_big.reset();
        fileDone(index);
    } else {
        m_progress.tell();
    }
    return piece;
}

}  // namespace tallyweave::engine
