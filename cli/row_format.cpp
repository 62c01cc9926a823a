/*
 * Turns rows into text in a buffer and writes it to a stream in chunks. The header goes in before
 * the first row, or at finish when no row came. Each row is flushed once the buffer reaches
 * kFlushAt bytes. Finish appends the end text and writes the rest. A failed write throws.
 */
#include "cli/row_format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace tallyweave::cli {

RowWriter::RowWriter(std::ostream& out, Format format) : m_out(out), m_format(format)
{
}

void RowWriter::begin()
{
    m_begun = true;
    m_text.reserve(kFlushAt + 4096);
    m_text.append(engine::rowsHeader(m_format));
}

void RowWriter::flush()
{
    m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    m_text.clear();
    if (!m_out)
        throw std::runtime_error("cannot write the rows");
}

void RowWriter::row(const engine::PhraseRow& row)
{
    if (!m_begun)
        begin();
    char words[24], count[24];
    const auto wordsEnd = std::to_chars(words, words + sizeof words, row.words).ptr;
    const auto countEnd = std::to_chars(count, count + sizeof count, row.count).ptr;
    // The last argument tells appendRow whether this is the first row.
    engine::appendRow(m_text, m_format, row.phrase, std::string_view(words, static_cast<std::size_t>(wordsEnd - words)),
                      std::string_view(count, static_cast<std::size_t>(countEnd - count)), m_rows == 0);
    ++m_rows;
    if (m_text.size() >= kFlushAt)
        flush();
}

void RowWriter::finish()
{
    // A second call returns here, so the end text is appended only once.
    if (m_finished)
        return;
    if (!m_begun)
        begin();
    m_finished = true;
    m_text.append(engine::rowsEnd(m_format, m_rows > 0));
    flush();
}

void writeRows(std::ostream& out, std::span<const engine::PhraseRow> rows, Format format)
{
    RowWriter writer(out, format);
    for (const auto& row : rows)
        writer.row(row);
    writer.finish();
}

}  // namespace tallyweave::cli
