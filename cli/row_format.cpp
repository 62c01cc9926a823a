#include "cli/row_format.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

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

namespace {

// Collects output in a large buffer and hands it to the stream in big writes.
class Buffer {
public:
    explicit Buffer(std::ostream& out) : m_out(out) { m_text.reserve(kFlushAt + 4096); }
    ~Buffer() { flush(); }
    Buffer& operator<<(std::string_view text)
    {
        m_text.append(text);
        if (m_text.size() >= kFlushAt)
            flush();
        return *this;
    }
    Buffer& operator<<(char c) { return *this << std::string_view(&c, 1); }
    Buffer& operator<<(std::uint64_t number)
    {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
    }
    void flush()
    {
        m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
        m_text.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::ostream& m_out;
    std::string m_text;
};

}  // namespace

void writeRows(std::ostream& out, std::span<const engine::PhraseRow> rows, Format format)
{
    Buffer buffer(out);
    switch (format) {
    case Format::Tsv:
        // Words never hold a tab or a line break, so TSV needs no quoting.
        buffer << "phrase\twords\tfrequency\n";
        for (const auto& row : rows)
            buffer << row.phrase << '\t' << std::uint64_t{row.words} << '\t' << row.count << '\n';
        break;
    case Format::Csv:
        buffer << "phrase,words,frequency\r\n";
        for (const auto& row : rows)
            buffer << csvField(row.phrase) << ',' << std::uint64_t{row.words} << ',' << row.count << "\r\n";
        break;
    case Format::Json:
        buffer << '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            buffer << (i ? ",\n" : "\n") << "{\"phrase\":" << jsonString(rows[i].phrase)
                   << ",\"words\":" << std::uint64_t{rows[i].words} << ",\"frequency\":" << rows[i].count << '}';
        }
        buffer << (rows.empty() ? "]\n" : "\n]\n");
        break;
    }
}

}  // namespace tallyweave::cli
