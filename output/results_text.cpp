/*
 * Turns the results table into bytes and saves them. writeResultsText builds each row as UTF-8 in
 * a chunk buffer, writes the buffer to the device whenever it reaches about a megabyte, and stops
 * at the first refused write. saveResultsText opens a FileReplacement and writes into its device.
 * It then cancels on a row failure or commits, putting the path before every failure. A Pacer lets
 * the caller's yield run between rows, and the row count is checked again when it reports a tick.
 */
#include "output/results_text.h"

#include <string>

#include "engine/row_text.h"
#include "output/file_replacement.h"
#include "output/handlers.h"

namespace tallyweave::output {
namespace {

// Rows are gathered into chunks of about this many bytes and written at once.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Loops because QIODevice::write may accept fewer bytes than offered; a return of zero or less
// ends with false and leaves the reason in the device's errorString.
bool writeAll(QIODevice& device, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.data() + done, static_cast<qint64>(bytes.size() - done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

QString atPath(const QString& path, const QString& reason)
{
    return path + QStringLiteral(": ") + reason;
}

// The phrase of a row's text: without the one leading space the table shows.
QStringView phraseOf(const QString& text)
{
    // Drops at most one space: "  a" becomes " a".
    return text.startsWith(u' ') ? QStringView(text).mid(1) : QStringView(text);
}

engine::RowFormat rowFormatOf(ResultsFormat format)
{
    return format == ResultsFormat::CommaSeparated ? engine::RowFormat::Csv : engine::RowFormat::Tsv;
}

// Appends text as UTF-8, the same bytes as QString::toUtf8(); ASCII without a detour.
void appendUtf8(std::string& out, QStringView text)
{
    // Grows the output by one byte per UTF-16 unit and copies ASCII straight across. At the first
    // non-ASCII unit it trims back and converts the rest with toUtf8, which handles surrogate
    // pairs. Example: "abé" copies 2 bytes, then appends the 2 bytes of é.
    const std::size_t at = out.size();
    const auto size = static_cast<std::size_t>(text.size());
    out.resize(at + size);
    const char16_t* const from = text.utf16();
    char* const to = out.data() + at;
    std::size_t ascii = 0;
    while (ascii < size && from[ascii] < 0x80) {
        to[ascii] = static_cast<char>(from[ascii]);
        ++ascii;
    }
    if (ascii < size) {
        out.resize(at + ascii);
        const QByteArray rest = text.mid(static_cast<qsizetype>(ascii)).toUtf8();
        out.append(rest.constData(), static_cast<std::size_t>(rest.size()));
    }
}

// A row's cells as UTF-8, in buffers kept from row to row.
struct RowCells {
    std::string phrase, words, frequency;
};

// Text writes the first cell as it stands, leading space included, plus CR LF. The separated
// formats hand the three cells to engine::appendRow, which is also told whether this is row 0.
void appendRow(std::string& chunk, const TableSource& results, int row, ResultsFormat format, RowCells& cells)
{
    if (format == ResultsFormat::Text) {
        appendUtf8(chunk, results.cellText(row, 0));
        chunk += "\r\n";
        return;
    }
    // Cleared, not recreated, so each buffer's capacity carries over to the next row.
    cells.phrase.clear();
    cells.words.clear();
    cells.frequency.clear();
    const QString text = results.cellText(row, 0);
    appendUtf8(cells.phrase, phraseOf(text));
    appendUtf8(cells.words, results.cellText(row, 1));
    appendUtf8(cells.frequency, results.cellText(row, 2));
    engine::appendRow(chunk, rowFormatOf(format), cells.phrase, cells.words, cells.frequency, row == 0);
}

}  // namespace

Report writeResultsText(const TableSource& results, QIODevice& device, const Yield& yield, ResultsFormat format)
{
    Report report;
    Pacer pacer(yield);
    const int rows = results.rowCount();
    std::string chunk;
    // A chunk is flushed as soon as it reaches kChunkBytes, so it is below that size before each
    // append, and a row of up to 256 bytes fits without growing the buffer.
    chunk.reserve(kChunkBytes + 256);
    RowCells cells;
    if (format != ResultsFormat::Text)
        chunk += engine::rowsHeader(rowFormatOf(format));
    // The chunk is emptied even when the write fails; the failure is filed at the row-writing step
    // with the device's reason.
    const auto flush = [&] {
        const bool written = writeAll(device, chunk);
        chunk.clear();
        if (!written)
            report.fail(save_steps::kWriteRow, device.errorString());
        return written;
    };
    for (int row = 0; row < rows; ++row) {
        // The count is checked again only when tick() returns true. A shrunken table ends the
        // write: 1000 rows cut to 10 reports row 11.
        if (pacer.tick() && results.rowCount() < rows) {
            report.fail(save_steps::kWriteRow,
                        QStringLiteral("Row %1 of the results no longer exists.").arg(results.rowCount() + 1));
            return report;
        }
        appendRow(chunk, results, row, format, cells);
        // Memory stays at about one chunk plus one row, however long the table.
        if (chunk.size() >= kChunkBytes && !flush())
            return report;
    }
    // The last partial chunk; a failure here is already in the report, so the return value is not
    // needed.
    if (!chunk.empty())
        flush();
    return report;
}

Report saveResultsText(const TableSource& results, const QString& path, const Yield& yield, ResultsFormat format)
{
    Report report;
    FileReplacement file(path);
    // An open failure means nothing was changed, so the report holds that one failure at the open
    // step.
    if (const Status opened = file.open(); !opened.ok()) {
        report.fail(save_steps::kOpen, atPath(path, opened.description()));
        return report;
    }
    const Report written = writeResultsText(results, file.device(), yield, format);
    if (!written.ok()) {
        // Cancelling drops the temporary file, so the old file stays as it was. Only the first
        // failure is passed on, with the path in front.
        file.cancel();
        const StepFailure& failure = written.failures().front();
        report.fail(failure.step, atPath(path, failure.description));
        return report;
    }
    // Any failure to put the finished file in place, whether in the flush, the sync or the rename,
    // is filed under the close step.
    if (const Status committed = file.commit(); !committed.ok())
        report.fail(save_steps::kClose, atPath(path, committed.description()));
    return report;
}

}  // namespace tallyweave::output
