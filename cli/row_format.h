// The command-line counter's output formats for result rows.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "engine/counter.h"

namespace tallyweave::cli {

enum class Format { Tsv, Csv, Json };

// Writes rows as they come, with a header (TSV, CSV) or as one JSON array of objects, in
// large writes. Nothing is written before the first row or finish(), which ends the output;
// a writer destroyed without finish() leaves it unended, as a failed count should. A write
// that fails throws: what the stream throws, else std::runtime_error.
class RowWriter final : public engine::RowSink {
public:
    RowWriter(std::ostream& out, Format format);
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    void row(const engine::PhraseRow& row) override;
    void finish();

private:
    void begin();
    void append(std::string_view text);
    void number(std::uint64_t value);
    void flush();

    static constexpr std::size_t kFlushAt = 1 << 20;
    std::ostream& m_out;
    Format m_format;
    std::string m_text;
    std::uint64_t m_rows = 0;
    bool m_begun = false;
    bool m_finished = false;
};

// Writes the rows with a header (TSV, CSV) or as one JSON array of objects.
void writeRows(std::ostream& out, std::span<const engine::PhraseRow> rows, Format format);

// One CSV field, quoted when it holds a comma, a quote, CR or LF (RFC 4180).
std::string csvField(std::string_view text);
// A JSON string literal with the escapes JSON requires.
std::string jsonString(std::string_view text);

}  // namespace tallyweave::cli
