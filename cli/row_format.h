// The command-line counter's output formats for result rows.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "engine/counter.h"

namespace tallyweave::cli {

enum class Format { Tsv, Csv, Json };

// Writes the rows with a header (TSV, CSV) or as one JSON array of objects.
void writeRows(std::ostream& out, std::span<const engine::PhraseRow> rows, Format format);

// One CSV field, quoted when it holds a comma, a quote, CR or LF (RFC 4180).
std::string csvField(std::string_view text);
// A JSON string literal with the escapes JSON requires.
std::string jsonString(std::string_view text);

}  // namespace tallyweave::cli
