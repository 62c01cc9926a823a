/*
 * Writes rows as varint records and reads them back as chunks from a file or from another rank,
 * then merges many such streams. RowFile buffers records and writes them out once the buffer
 * reaches kRowsChunk. RowCursor parses records from a buffer its subclass refills: FileRows reads
 * a file, and RankRows receives the messages sendRows sends, with an empty message marking the
 * end. mergeRows repeatedly takes the earliest of the cursors' current rows.
 */
#include "cluster/row_stream.h"

#include <cerrno>
#include <cstring>
#include <queue>
#include <stdexcept>

#include "engine/tally_file.h"
#include "engine/tally_runs.h"
#include "engine/varint.h"

namespace tallyweave::cluster {

RowFile::RowFile(std::string path) : m_path(std::move(path))
{
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file)
        throw engine::TallyFileError(m_path, std::strerror(errno));
}

RowFile::~RowFile()
{
    // Closes without writing m_buffer; rows still held are written only by finish().
    if (m_file)
        std::fclose(m_file);
}

void RowFile::row(const engine::PhraseRow& row)
{
    engine::appendVarint(m_buffer, row.count);
    engine::appendVarint(m_buffer, row.phrase.size());
    m_buffer.append(row.phrase);
    // Flushes once the buffer holds at least kRowsChunk bytes, so each write is about one chunk
    // plus one record.
    if (m_buffer.size() >= kRowsChunk)
        flush();
}

void RowFile::finish()
{
    flush();
    const int failed = std::fclose(m_file);
    m_file = nullptr;
    if (failed != 0)
        throw engine::TallyFileError(m_path, std::strerror(errno));
}

void RowFile::flush()
{
    if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
        throw engine::TallyFileError(m_path, std::strerror(errno));
    m_buffer.clear();
}

bool RowCursor::next()
{
    for (;;) {
        const char* p = m_buffer.data() + m_at;
        const char* const end = m_buffer.data() + m_buffer.size();
        std::uint64_t count = 0, size = 0;
        // A row is taken only when both numbers and all of its phrase are in the buffer; otherwise
        // more bytes are needed.
        if (number(p, end, count) && number(p, end, size) && static_cast<std::uint64_t>(end - p) >= size) {
            m_row.count = count;
            // The phrase points into m_buffer, which the next refill erases and grows, hence it is
            // valid only until the next call.
            m_row.phrase = std::string_view(p, size);
            m_row.words = engine::wordsOf(m_row.phrase);
            m_at = static_cast<std::size_t>(p - m_buffer.data()) + size;
            return true;
        }
        // With no chunks left, any leftover bytes can only be a cut-off row.
        if (m_ended) {
            if (m_at != m_buffer.size())
                throw std::runtime_error("the rows of a rank end in the middle of a row");
            return false;
        }
        // Consumed bytes are dropped before appending, so the buffer holds at most one partial row
        // plus one chunk. After fill returns false, the loop tries one more parse and then ends.
        m_buffer.erase(0, m_at);
        m_at = 0;
        m_ended = !fill(m_buffer);
    }
}

// Reads a number at p; false when the bytes there end before it does.
bool RowCursor::number(const char*& p, const char* end, std::uint64_t& value) const
{
    const char* const start = p;
    if (engine::getVarint(p, end, value))
        return true;
    // A failure with fewer than kMaxVarintBytes at hand means the number may continue in the next
    // chunk; with that many at hand, it is too long.
    if (static_cast<std::size_t>(end - start) >= engine::kMaxVarintBytes)
        throw std::runtime_error("the rows of a rank hold a number past 64 bits");
    return false;
}

FileRows::FileRows(std::string path, std::size_t chunk)
    : m_path(std::move(path)), m_file(std::fopen(m_path.c_str(), "rb")), m_chunk(chunk)
{
    if (!m_file)
        throw engine::TallyFileError(m_path, std::strerror(errno));
}

FileRows::~FileRows()
{
    std::fclose(m_file);
}

bool FileRows::fill(std::string& buffer)
{
    const std::size_t before = buffer.size();
    buffer.resize(before + m_chunk);
    const std::size_t got = std::fread(buffer.data() + before, 1, m_chunk, m_file);
    buffer.resize(before + got);
    // A short read at end of file returns false; only a read error throws.
    if (got == 0 && std::ferror(m_file))
        throw engine::TallyFileError(m_path, std::strerror(errno));
    return got > 0;
}

bool RankRows::fill(std::string& buffer)
{
    const std::size_t before = buffer.size();
    buffer.resize(before + kRowsChunk);
    // Each message from sendRows fits, since it holds at most kRowsChunk bytes; the empty last one
    // gives got zero and ends the rows.
    const std::size_t got = m_transport.receive(m_rank, buffer.data() + before, kRowsChunk);
    buffer.resize(before + got);
    return got > 0;
}

void sendRows(Transport& transport, int to, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw engine::TallyFileError(path, std::strerror(errno));
    std::vector<char> chunk(kRowsChunk);
    try {
        for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;)
            transport.send(to, std::string_view(chunk.data(), got));
    } catch (...) {
        // Closes the file when a send throws, then passes the error on.
        std::fclose(file);
        throw;
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw engine::TallyFileError(path, "can't be read");
    // The empty message is sent even for an empty file, so the receiver always sees an end.
    transport.send(to, std::string_view(chunk.data(), 0));
}

void mergeRows(const std::vector<std::unique_ptr<RowCursor>>& cursors, engine::RowSink& sink)
{
    // The cursor whose row comes first in table order on top.
    auto later = [&](std::size_t a, std::size_t b) { return engine::rowOrder(cursors[b]->row(), cursors[a]->row()); };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < cursors.size(); ++i)
        if (cursors[i]->next())
            heap.push(i);
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        heap.pop();
        // The row goes to the sink before its cursor moves, since moving invalidates the phrase.
        // Each cursor is in the heap at most once.
        sink.row(cursors[i]->row());
        if (cursors[i]->next())
            heap.push(i);
    }
}

}  // namespace tallyweave::cluster
