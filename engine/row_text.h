// The rows of a count as text, the one place their TSV, CSV and JSON bytes are made: the
// command-line counter's output and the window's saves with counts write exactly these.
//   TSV:  "phrase<TAB>words<TAB>frequency" header, then a line per row, LF
//   CSV:  "phrase,words,frequency" header, then a line per row quoted as RFC 4180 asks, CR LF
//   JSON: one array of {"phrase":..,"words":..,"frequency":..} objects
#pragma once

#include <string>
#include <string_view>

namespace tallyweave::engine {

enum class RowFormat { Tsv, Csv, Json };

// What comes before the first row: the header line, or the opening of the array.
std::string_view rowsHeader(RowFormat format);
// Appends a row to out: its phrase (UTF-8, words joined by single spaces), and its word count
// and frequency as decimal digits. `first`: no row came before it.
void appendRow(std::string& out, RowFormat format, std::string_view phrase, std::string_view words,
               std::string_view frequency, bool first);
// What comes after the last row; `anyRows`: whether a row was written.
std::string_view rowsEnd(RowFormat format, bool anyRows);

// One CSV field, quoted when it holds a comma, a quote, CR or LF (RFC 4180).
std::string csvField(std::string_view text);
// A JSON string literal with the escapes JSON requires.
std::string jsonString(std::string_view text);

}  // namespace tallyweave::engine
