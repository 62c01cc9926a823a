#include "cli/row_format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace tallyweave::cli {

std::string csvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                out += buffer;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    return out;
}


RowWriter::RowWriter(std::ostream& out, Format format) : m_out(out), m_format(format)
{
}

void RowWriter::begin()
{
    m_begun = true;
    m_text.reserve(kFlushAt + 4096);
    switch (m_format) {
    case Format::Tsv: append("phrase\twords\tfrequency\n"); break;
    case Format::Csv: append("phrase,words,frequency\r\n"); break;
    case Format::Json: append("["); break;
    }
}


void RowWriter::append(std::string_view text)
{
    m_text.append(text);
    if (m_text.size() >= kFlushAt)
        flush();
}

void RowWriter::number(std::uint64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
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
    switch (m_format) {
    case Format::Tsv:
        // Words never hold a tab or a line break, so TSV needs no quoting.
        append(row.phrase);
        append("\t");
        number(row.words);
        append("\t");
        number(row.count);
        append("\n");
        break;
    case Format::Csv:
        append(csvField(row.phrase));
        append(",");
        number(row.words);
        append(",");
        number(row.count);
        append("\r\n");
        break;
    case Format::Json:
        append(m_rows ? ",\n" : "\n");
        append("{\"phrase\":");
        append(jsonString(row.phrase));
        append(",\"words\":");
        number(row.words);
        append(",\"frequency\":");
        number(row.count);
        append("}");
        break;
    }
    ++m_rows;
}

void RowWriter::finish()
{
    if (m_finished)
        return;
    if (!m_begun)
        begin();
    m_finished = true;
    if (m_format == Format::Json)
        append(m_rows ? "\n]\n" : "]\n");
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
