#include "output/spreadsheet_export.h"

#include <algorithm>
#include <optional>

#include "output/handlers.h"

namespace tallyweave::output {
namespace {

using namespace export_steps;

// A count as the results table shows it: decimal digits without a leading zero, few enough to
// be exact as a spreadsheet number. Anything else stays text.
std::optional<double> countValue(const QString& text)
{
    if (text.isEmpty() || text.size() > 15 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return text.toDouble();
}

QString vanished(int rowCount)
{
    return QStringLiteral("Row %1 of the results no longer exists.").arg(rowCount + 1);
}

// Writes the header row of a sheet, each column autofitted after its header on the first
// sheet. Returns false after a failure that ends the writing.
bool writeHeader(const TableSource& results, Spreadsheet& sheet, bool autofit, Pacer& pacer, Report& report)
{
    const int columns = results.columnCount();
    for (int x = 0; x < columns; ++x) {
        pacer.tick();
        if (const Status s = sheet.setCellText(1, x + 1, results.headerText(x)); !s.ok() || s.hasNote()) {
            report.fail(kWriteHeader, s.description());
            if (!s.ok())
                return false;
        }
        if (!autofit)
            continue;
        if (const Status s = sheet.autofitColumn(x + 1); !s.ok()) {
            report.fail(kAutofitColumn, s.description());
            return false;
        }
    }
    return true;
}

// Writes the header row and the ticked rows, up to the first failure.
void writeCells(const TableSource& results, Spreadsheet& sheet, Pacer& pacer, Report& report)
{
    const int columns = results.columnCount();
    if (!writeHeader(results, sheet, true, pacer, report))
        return;

    // Table rows a sheet holds below its header, and the sheet being written (0 the first).
    const int perSheet = std::max(sheet.rowsPerSheet() - 1, 1);
    int sheetIndex = 0;
    const int rows = results.rowCount();
    for (int x = 0; x < rows; ++x) {
        if (pacer.tick() && results.rowCount() < rows) {
            report.fail(kCheckTicked, vanished(results.rowCount()));
            return;
        }
        if (!results.isChecked(x))
            continue;
        // The sheets before this row's sheet are added, each with its header, even when no
        // ticked row falls on one: a row's place always tells its place in the table.
        while (sheetIndex < x / perSheet) {
            if (const Status s = sheet.addSheet(); !s.ok()) {
                report.fail(kNextSheetRow, s.description());
                return;
            }
            ++sheetIndex;
            if (!writeHeader(results, sheet, false, pacer, report))
                return;
        }
        const int sheetRow = x % perSheet + 2;
        for (int y = 0; y < columns; ++y) {
            const int step = y == 0 ? kWriteText : kWriteSubItem;
            if (pacer.tick() && results.rowCount() < rows) {
                report.fail(step, vanished(results.rowCount()));
                return;
            }
            QString text = results.cellText(x, y);
            if (y > 0)
                text.remove(QLatin1Char('='));
            // The phrase stays text; the word count and the frequency are numbers, so the
            // spreadsheet sorts and sums them.
            const std::optional<double> number = y > 0 ? countValue(text) : std::nullopt;
            const Status s = number ? sheet.setCellNumber(sheetRow, y + 1, *number) : sheet.setCellText(sheetRow, y + 1, text);
            if (!s.ok()) {
                report.fail(step, s.description());
                return;
            }
            // A cell kept only in part concerns that cell alone: told, and the export goes on.
            if (s.hasNote())
                report.fail(step, s.description());
        }
    }
}

}  // namespace

bool hasRowsToExport(const TableSource& results)
{
    return results.rowCount() > 0;
}

Report exportToSpreadsheet(const TableSource& results, Spreadsheet& sheet, const Yield& yield,
                           FailureListener listener)
{
    Report report(std::move(listener));
    if (!hasRowsToExport(results))
        return report;
    if (const Status s = sheet.start(); !s.ok()) {
        report.fail(kStart, s.description());
        return report;
    }
    if (const Status s = sheet.addWorkbook(); !s.ok()) {
        report.fail(kAddWorkbook, s.description());
        return report;
    }
    Pacer pacer(yield);
    writeCells(results, sheet, pacer, report);
    if (const Status s = sheet.autofitAll(); !s.ok())
        report.fail(kAutofitAll, s.description());
    if (const Status s = sheet.makeVisible(); !s.ok())
        report.fail(kMakeVisible, s.description());
    return report;
}

}  // namespace tallyweave::output
