/*
 * Drives exportToSpreadsheet against fake spreadsheets and checks the calls, cells, sheets and
 * failures it leaves. Most tests use RecordingSpreadsheet, whose recorded call strings, cell maps
 * and refuse or note predicates let a test fail or annotate chosen calls by their text. Paging is
 * checked twice: on sheets shrunk through sheetRows, and at the real format limit through
 * GeneratedTable and SheetEnds. Each test builds its own spreadsheet, because the recording is
 * compared whole.
 */
#include "output/spreadsheet_export.h"

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "output/handlers.h"
#include "output/testing/qt_printers.h"
#include "output/testing/recording_spreadsheet.h"
#include "output/vector_table_source.h"

namespace tallyweave::output {
namespace {

using Row = VectorTableSource::Row;
using testing::RecordingSpreadsheet;
using namespace export_steps;

// The export example: ' a b c' (3, 2) ticked, ' x y' (2, 3) not, ' the cat' (2, 12) ticked.
VectorTableSource example()
{
    // The unticked middle row is what proves that a skipped row leaves its sheet row empty, not
    // that later rows move up.
    return VectorTableSource::results(
        {{{" a b c", "3", "2"}, true}, {{" x y", "2", "3"}, false}, {{" the cat", "2", "12"}, true}});
}

// Keeps the steps in the order the report holds them, so a test sees both which steps failed and
// how often.
std::vector<int> steps(const Report& report)
{
    std::vector<int> out;
    for (const StepFailure& failure : report.failures())
        out.push_back(failure.step);
    return out;
}

TEST(SpreadsheetExport, DrivesTheSpreadsheetCellByCellInOrder)
{
    RecordingSpreadsheet sheet;

    const Report report = exportToSpreadsheet(example(), sheet);

    EXPECT_TRUE(report.ok());
    // Each header cell is followed at once by its column's autofit; sheet row 3 is missing because
    // ' x y' is unticked, and the counts show as 3, 2, 2 and 12.
    const QStringList calls = {
        "start",          "addWorkbook",   "cell 1 1 Results", "autofit 1",     "cell 1 2  Word Count",
        "autofit 2",      "cell 1 3 Frequency", "autofit 3",   "cell 2 1  a b c", "cell 2 2 3",
        "cell 2 3 2",     "cell 4 1  the cat", "cell 4 2 2",   "cell 4 3 12",   "autofitAll",
        "makeVisible",
    };
    EXPECT_EQ(sheet.calls, calls);
}

TEST(SpreadsheetExport, PutsTickedRowsAtTheirTablePosition)
{
    using Cells = std::map<std::pair<int, int>, QString>;
    const Cells header = {{{1, 1}, "Results"}, {{1, 2}, " Word Count"}, {{1, 3}, "Frequency"}};
    // insert leaves keys already present, so a case's own cells are kept and only the header cells
    // are added.
    const auto with = [&](Cells more) {
        more.insert(header.begin(), header.end());
        return more;
    };
    struct Case {
        const char* name;
        VectorTableSource results;
        Cells cells;
    };
    // In the last case column 1 keeps "=1+2 =x" unchanged, while "=2" becomes "2" and "1=2="
    // becomes "12", both of which then pass as counts.
    const Case cases[] = {
        {"example: row 3 stays empty", example(),
         with({{{2, 1}, " a b c"}, {{2, 2}, "3"}, {{2, 3}, "2"}, {{4, 1}, " the cat"}, {{4, 2}, "2"}, {{4, 3}, "12"}})},
        {"no row ticked: the header row alone",
         VectorTableSource::results({{{" a b", "2", "2"}, false}, {{" c d", "2", "3"}, false}}), header},
        {"rows after the last ticked one stay empty",
         VectorTableSource::results({{{" a b", "2", "2"}, true}, {{" c d", "2", "3"}, false}}),
         with({{{2, 1}, " a b"}, {{2, 2}, "2"}, {{2, 3}, "2"}})},
        {"\"=\" is removed from the counts, not from the phrase",
         VectorTableSource::results({{{"=1+2 =x", "=2", "1=2="}, true}}),
         with({{{2, 1}, "=1+2 =x"}, {{2, 2}, "2"}, {{2, 3}, "12"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSpreadsheet sheet;
        EXPECT_TRUE(exportToSpreadsheet(c.results, sheet).ok());
        EXPECT_EQ(sheet.cells(), c.cells);
        EXPECT_EQ(sheet.calls.back(), "makeVisible");
    }
}

// Issue 17: more ticked rows than a sheet holds gave an error box about a row index out of
// range, and every row past the sheet's end was lost without a word. They continue on further
// sheets, each with the header row. Here a sheet holds 4 rows: the header and 3 table rows.
TEST(SpreadsheetExport, RowsBeyondASheetContinueOnFurtherSheetsEachWithTheHeader)
{
    using Cells = std::map<std::pair<int, int>, QString>;
    const Cells header = {{{1, 1}, "Results"}, {{1, 2}, " Word Count"}, {{1, 3}, "Frequency"}};
    // Rows " p0" ... " p6", word count 2, frequency 10 + r.
    const auto table = [](int rows, const std::function<bool(int)>& ticked) {
        std::vector<Row> out;
        for (int r = 0; r < rows; ++r)
            out.push_back({{QStringLiteral(" p%1").arg(r), "2", QString::number(10 + r)}, ticked(r)});
        return VectorTableSource::results(out);
    };
    // A sheet: the header and the given table rows at sheet rows from 2 on.
    const auto sheetOf = [&](std::vector<std::pair<int, int>> rows) {  // (sheet row, table row)
        Cells cells = header;
        for (const auto& [at, r] : rows) {
            cells[{at, 1}] = QStringLiteral(" p%1").arg(r);
            cells[{at, 2}] = "2";
            cells[{at, 3}] = QString::number(10 + r);
        }
        return cells;
    };
    struct Case {
        const char* name;
        VectorTableSource results;
        std::vector<Cells> sheets;
    };
    // With 3 table rows per sheet, row r goes to sheet r / 3 at row r mod 3 + 2: row 4 lands on
    // the second sheet at row 3, row 6 on the third at row 2.
    const Case cases[] = {
        {"seven ticked rows: three sheets", table(7, [](int) { return true; }),
         {sheetOf({{2, 0}, {3, 1}, {4, 2}}), sheetOf({{2, 3}, {3, 4}, {4, 5}}), sheetOf({{2, 6}})}},
        {"as many rows as one sheet holds: no sheet added", table(3, [](int) { return true; }),
         {sheetOf({{2, 0}, {3, 1}, {4, 2}})}},
        {"unticked rows keep their places across sheets", table(7, [](int r) { return r == 1 || r == 4; }),
         {sheetOf({{3, 1}}), sheetOf({{3, 4}})}},
        {"only the last row ticked: the sheets before it hold their header",
         table(7, [](int r) { return r == 6; }), {header, header, sheetOf({{2, 6}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSpreadsheet sheet;
        sheet.sheetRows = 4;
        const Report report = exportToSpreadsheet(c.results, sheet);
        // Prints the first failure's description so a failed case shows why.
        EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.failures()[0].description.toStdString());
        ASSERT_EQ(sheet.sheetCount(), c.sheets.size());
        for (std::size_t i = 0; i < c.sheets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sheet.cells(i), c.sheets[i]);
        }
        // The first sheet comes with the workbook, so only the sheets after it need an addSheet.
        EXPECT_EQ(sheet.calls.count("addSheet"), static_cast<int>(c.sheets.size()) - 1);
        EXPECT_EQ(sheet.calls.mid(sheet.calls.size() - 2), (QStringList{"autofitAll", "makeVisible"}));
    }
}

// Two table rows fit per sheet, so rows 0 and 1 fill the first sheet and row 2 needs a second
// sheet, which is refused.
TEST(SpreadsheetExport, ASheetThatCannotBeAddedIsReportedOnceAndTheLastStepsStillRun)
{
    std::vector<Row> rows;
    for (int r = 0; r < 5; ++r)
        rows.push_back({{QStringLiteral(" p%1").arg(r), "2", "3"}, true});
    RecordingSpreadsheet sheet;
    sheet.sheetRows = 3;
    sheet.refuse = [](const QString& call) { return call == "addSheet"; };

    const Report report = exportToSpreadsheet(VectorTableSource::results(rows), sheet);

    // A single kNextSheetRow: the refusal ends the writing, so rows 3 and 4 never try to add
    // another sheet.
    EXPECT_EQ(steps(report), std::vector<int>{kNextSheetRow});
    EXPECT_EQ(report.failures()[0].description, QStringLiteral("refused: addSheet"));
    // Row 1 is at 1 mod 2 + 2 = 3, the last row written before the refusal.
    EXPECT_EQ(sheet.cells().at({3, 1}), QStringLiteral(" p1"));
    EXPECT_EQ(sheet.calls.mid(sheet.calls.size() - 3), (QStringList{"addSheet", "autofitAll", "makeVisible"}));
}

// A table of generated rows, each ticked, that costs nothing to hold.
class GeneratedTable final : public TableSource {
public:
    // Holds only the row count; every cell is computed on demand, so a million rows take no
    // memory.
    explicit GeneratedTable(int rows) : m_rows(rows) {}
    int rowCount() const override { return m_rows; }
    int columnCount() const override { return 3; }
    QString headerText(int column) const override { return QStringLiteral("h%1").arg(column); }
    QString cellText(int row, int column) const override
    {
        // Both counts read "2", so columns 2 and 3 go through setCellNumber.
        return column == 0 ? QStringLiteral(" r%1").arg(row) : QStringLiteral("2");
    }
    bool isChecked(int) const override { return true; }

private:
    int m_rows;
};

// Remembers of each sheet its last row and the phrases of its first and last rows, refusing
// rows beyond the format's sheet as a workbook does.
class SheetEnds final : public Spreadsheet {
public:
    // lastRow is the highest row written to this sheet; first and last are the phrases at row 2
    // and at that highest row.
    struct Sheet {
        int lastRow = 0;
        QString first;
        QString last;
    };
    // Starts with one sheet, the one the workbook brings.
    std::vector<Sheet> sheets{1};

    Status start() override { return Status::success(); }
    Status addWorkbook() override { return Status::success(); }
    // A row past kSheetRows fails, so a paging that wrote one row too far would end the export
    // with a failure the test reports.
    Status setCellText(int row, int column, const QString& text) override
    {
        if (row < 1 || row > kSheetRows)
            return Status::failure(QStringLiteral("row %1 out of range").arg(row));
        Sheet& sheet = sheets.back();
        sheet.lastRow = std::max(sheet.lastRow, row);
        if (column == 1 && row == 2)
            sheet.first = text;
        // Rows arrive in rising order, so the header's phrase set here at row 1 is replaced by
        // each later row and ends as the last row's.
        if (column == 1 && row == sheet.lastRow)
            sheet.last = text;
        return Status::success();
    }
    // Numbers are passed on as empty text: they still raise lastRow, but only column 1 sets a
    // phrase.
    Status setCellNumber(int row, int column, double) override { return setCellText(row, column, {}); }
    Status addSheet() override
    {
        // Later cells go to the sheet at back(), so each new sheet records its rows apart from the
        // earlier ones.
        sheets.emplace_back();
        return Status::success();
    }
    Status autofitColumn(int) override { return Status::success(); }
    Status autofitAll() override { return Status::success(); }
    Status makeVisible() override { return Status::success(); }
};

// At the format's own limit: 1,048,575 table rows fill the first sheet below its header; the
// next row opens the second.
TEST(SpreadsheetExport, AtTheFormatsRowLimitTheNextRowOpensTheSecondSheet)
{
    // 1,048,575 table rows per sheet; the table has two more, which go to rows 2 and 3 of the
    // second sheet.
    constexpr int kPerSheet = Spreadsheet::kSheetRows - 1;
    SheetEnds sheet;
    const Report report = exportToSpreadsheet(GeneratedTable(kPerSheet + 2), sheet);
    EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.failures()[0].description.toStdString());
    ASSERT_EQ(sheet.sheets.size(), 2u);
    // Row kPerSheet - 1 lands at (kPerSheet - 1) mod kPerSheet + 2 = 1,048,576, the format's last
    // row.
    EXPECT_EQ(sheet.sheets[0].lastRow, Spreadsheet::kSheetRows);
    EXPECT_EQ(sheet.sheets[0].first, QStringLiteral(" r0"));
    EXPECT_EQ(sheet.sheets[0].last, QStringLiteral(" r%1").arg(kPerSheet - 1));
    EXPECT_EQ(sheet.sheets[1].lastRow, 3);
    EXPECT_EQ(sheet.sheets[1].first, QStringLiteral(" r%1").arg(kPerSheet));
    EXPECT_EQ(sheet.sheets[1].last, QStringLiteral(" r%1").arg(kPerSheet + 1));
}

TEST(SpreadsheetExport, EmptyTableStartsNothing)
{
    const VectorTableSource empty = VectorTableSource::results({});
    RecordingSpreadsheet sheet;
    // An empty table must give no call at all, not even start, and an empty report that counts as
    // success.
    EXPECT_FALSE(hasRowsToExport(empty));
    EXPECT_TRUE(hasRowsToExport(example()));
    EXPECT_TRUE(exportToSpreadsheet(empty, sheet).ok());
    EXPECT_TRUE(sheet.calls.isEmpty());
}

TEST(SpreadsheetExport, AFailureIsReportedOnceAndTheLastStepsStillRun)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> refuse;
        std::vector<int> steps;
        // Counts only calls the predicate refused, to prove the export does not retry or go on
        // writing after a refusal.
        int refusedCalls;         // calls that were attempted and refused
        bool lastStepsRan;
    };
    const auto startsWith = [](const char* prefix) {
        return [prefix](const QString& call) { return call.startsWith(QLatin1String(prefix)); };
    };
    // "autofit " with its space matches the column autofits but not autofitAll; "cell 4" refuses
    // the first cell of the second ticked row, a kWriteText step; the program that went away
    // refuses the first header cell, then autofitAll and makeVisible, three refusals.
    const Case cases[] = {
        {"program cannot be started", startsWith("start"), {kStart}, 1, false},
        {"workbook cannot be added", startsWith("addWorkbook"), {kAddWorkbook}, 1, false},
        {"every cell refused", startsWith("cell"), {kWriteHeader}, 1, true},
        {"column autofit refused", startsWith("autofit "), {kAutofitColumn}, 1, true},
        {"sheet full from row 4 on", startsWith("cell 4"), {kWriteText}, 1, true},
        {"word count refused", startsWith("cell 2 2"), {kWriteSubItem}, 1, true},
        {"program went away after the workbook",
         [](const QString& call) { return call != "start" && call != "addWorkbook"; },
         {kWriteHeader, kAutofitAll, kMakeVisible}, 3, true},
        {"cannot be shown", startsWith("makeVisible"), {kMakeVisible}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSpreadsheet sheet;
        int refused = 0;
        // Wraps each case's predicate so every refused call is counted.
        sheet.refuse = [&](const QString& call) {
            const bool no = c.refuse(call);
            refused += no ? 1 : 0;
            return no;
        };

        const Report report = exportToSpreadsheet(example(), sheet);

        EXPECT_EQ(steps(report), c.steps);
        EXPECT_EQ(refused, c.refusedCalls);
        // front() is safe here because every case expects at least one failure.
        EXPECT_TRUE(report.failures().front().description.startsWith("refused: "));
        EXPECT_EQ(sheet.calls.contains("autofitAll") && sheet.calls.contains("makeVisible"), c.lastStepsRan);
    }
}

// Issue 9: a cell the sheet refused ended the export, so every ticked row after it was lost,
// and the box came only after the workbook was shown.
TEST(SpreadsheetExport, ACellKeptInPartIsToldAtOnceAndTheExportGoesOn)
{
    // Table rows 1, 2, 4, 6, 7 and 11 ticked; row 4's text is kept only in part.
    std::vector<Row> rows;
    // Table row 4 is index 3, so it goes to sheet row 3 + 2 = 5, which the note predicate matches.
    for (int r = 1; r <= 11; ++r) {
        const bool ticked = r == 1 || r == 2 || r == 4 || r == 6 || r == 7 || r == 11;
        rows.push_back({{QStringLiteral(" row %1").arg(r), "2", "2"}, ticked});
    }
    RecordingSpreadsheet sheet;
    sheet.note = [](const QString& call) { return call.startsWith(QLatin1String("cell 5 1 ")); };
    std::vector<StepFailure> told;
    const Report report = exportToSpreadsheet(VectorTableSource::results(rows), sheet, {},
                                              [&](const StepFailure& failure) {
                                                  told.push_back(failure);
                                                  sheet.calls << QStringLiteral("told");
                                              });

    // The noted cell is the only failure; the rows after it are still written.
    const std::vector<StepFailure> expected = {{kWriteText, QStringLiteral("noted: cell 5 1  row 4")}};
    EXPECT_EQ(report.failures(), expected);
    EXPECT_EQ(told, expected);
    QStringList written;
    // cells() is ordered by (row, column), so the column-1 phrases come out in table order.
    for (const auto& [cell, text] : sheet.cells())
        if (cell.first > 1 && cell.second == 1)
            written << text;
    EXPECT_EQ(written, (QStringList{" row 1", " row 2", " row 4", " row 6", " row 7", " row 11"}));
    // Told right after the cell, before the workbook is shown.
    const qsizetype at = sheet.calls.indexOf(QStringLiteral("told"));
    EXPECT_EQ(sheet.calls.value(at - 1), QStringLiteral("cell 5 1  row 4"));
    EXPECT_LT(at, sheet.calls.indexOf(QStringLiteral("makeVisible")));
}

TEST(SpreadsheetExport, RowsVanishingWhileExportingEndTheRowsOnce)
{
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back({{QStringLiteral(" row %1").arg(i), "2", "2"}, true});
    VectorTableSource results = VectorTableSource::results(rows);
    int yields = 0;
    // Yields: one per header, then one per row and one per cell of a ticked row.
    const Yield yield{[&] {
                          if (++yields == 3 + 4 * 5 + 1)
                              results.rows().resize(20);
                      },
                      std::chrono::milliseconds(0)};
    RecordingSpreadsheet sheet;

    const Report report = exportToSpreadsheet(results, sheet, yield);

    EXPECT_EQ(steps(report), std::vector<int>{kCheckTicked});
    // The table now has 20 rows, and vanished reports 20 + 1.
    EXPECT_EQ(report.failures()[0].description, QStringLiteral("Row 21 of the results no longer exists."));
    // The header's 3 cells and the 3 cells of each of rows 0 to 4.
    EXPECT_EQ(sheet.cells().size(), 3u + 5 * 3);
    EXPECT_EQ(sheet.calls.back(), "makeVisible");
}

}  // namespace
}  // namespace tallyweave::output
