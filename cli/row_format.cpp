#include "cli/row_format.h"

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

void writeRows(std::ostream& out, std::span<const engine::PhraseRow> rows, Format format)
{
    switch (format) {
    case Format::Tsv:
        // Words never hold a tab or a line break, so TSV needs no quoting.
        out << "phrase\twords\tfrequency\n";
        for (const auto& row : rows)
            out << row.phrase << '\t' << row.words << '\t' << row.count << '\n';
        break;
    case Format::Csv:
        out << "phrase,words,frequency\r\n";
        for (const auto& row : rows)
            out << csvField(row.phrase) << ',' << row.words << ',' << row.count << "\r\n";
        break;
    case Format::Json:
        out << '[';
        for (std::size_t i = 0; i < rows.size(); ++i) {
            out << (i ? ",\n" : "\n") << "{\"phrase\":" << jsonString(rows[i].phrase)
                << ",\"words\":" << rows[i].words << ",\"frequency\":" << rows[i].count << '}';
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        break;
    }
}

}  // namespace tallyweave::cli
