// The command-line counter's output formats for result rows.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "engine/counter.h"
#include "engine/row_text.h"

namespace tallyweave::cli {

using Format = engine::RowFormat;
using engine::csvField;
using engine::jsonString;

// Writes rows as they come, with a header (TSV, CSV) or as one JSON array of objects
// (engine/row_text.h), in large writes. Nothing is written before the first row or finish(), which ends the output;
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

}  // namespace tallyweave::cli
