/*
 * Turns count rows into the bytes of TSV, CSV or JSON output. A caller writes rowsHeader(), then
 * appendRow() for each row with first set only on the opening one, then rowsEnd() told whether any
 * row came. Only the phrase is quoted or escaped; words and frequency are appended exactly as
 * given.
 */
#include "engine/row_text.h"

#include <cstdio>

namespace tallyweave::engine {

std::string_view rowsHeader(RowFormat format)
{
    switch (format) {
    case RowFormat::Tsv: return "phrase\twords\tfrequency\n";
    case RowFormat::Csv: return "phrase,words,frequency\r\n";
    case RowFormat::Json: return "[";
    }
    // Reached only for a value outside the enum, which gets an empty header.
    return {};
}

void appendRow(std::string& out, RowFormat format, std::string_view phrase, std::string_view words,
               std::string_view frequency, bool first)
{
    switch (format) {
    case RowFormat::Tsv:
        // Words never hold a tab or a line break, so TSV needs no quoting.
        out.append(phrase);
        out.push_back('\t');
        out.append(words);
        out.push_back('\t');
        out.append(frequency);
        out.push_back('\n');
        return;
    case RowFormat::Csv:
        out.append(csvField(phrase));
        out.push_back(',');
        out.append(words);
        out.push_back(',');
        out.append(frequency);
        out.append("\r\n");
        return;
    case RowFormat::Json:
        // The comma goes before every row after the first, so the last object is followed by no
        // comma, as JSON requires.
        out.append(first ? "\n" : ",\n");
        out.append("{\"phrase\":");
        out.append(jsonString(phrase));
        out.append(",\"words\":");
        out.append(words);
        out.append(",\"frequency\":");
        out.append(frequency);
        out.push_back('}');
        return;
    }
}

std::string_view rowsEnd(RowFormat format, bool anyRows)
{
    if (format == RowFormat::Json)
        return anyRows ? "\n]\n" : "]\n";
    return {};
}

std::string csvField(std::string_view text)
{
    // Fields with none of these characters go out unquoted; otherwise each quote is doubled, so
    // a"b becomes "a""b".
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

}  // namespace tallyweave::engine
