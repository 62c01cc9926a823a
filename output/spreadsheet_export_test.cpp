#include "output/spreadsheet_export.h"

#include <functional>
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
    return VectorTableSource::results(
        {{{" a b c", "3", "2"}, true}, {{" x y", "2", "3"}, false}, {{" the cat", "2", "12"}, true}});
}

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
    const auto with = [&](Cells more) {
        more.insert(header.begin(), header.end());
        return more;
    };
    struct Case {
        const char* name;
        VectorTableSource results;
        Cells cells;
    };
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

TEST(SpreadsheetExport, EmptyTableStartsNothing)
{
    const VectorTableSource empty = VectorTableSource::results({});
    RecordingSpreadsheet sheet;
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
        int refusedCalls;         // calls that were attempted and refused
        bool lastStepsRan;
    };
    const auto startsWith = [](const char* prefix) {
        return [prefix](const QString& call) { return call.startsWith(QLatin1String(prefix)); };
    };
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
        sheet.refuse = [&](const QString& call) {
            const bool no = c.refuse(call);
            refused += no ? 1 : 0;
            return no;
        };

        const Report report = exportToSpreadsheet(example(), sheet);

        EXPECT_EQ(steps(report), c.steps);
        EXPECT_EQ(refused, c.refusedCalls);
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

    const std::vector<StepFailure> expected = {{kWriteText, QStringLiteral("noted: cell 5 1  row 4")}};
    EXPECT_EQ(report.failures(), expected);
    EXPECT_EQ(told, expected);
    QStringList written;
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
    EXPECT_EQ(report.failures()[0].description, QStringLiteral("Row 21 of the results no longer exists."));
    EXPECT_EQ(sheet.cells().size(), 3u + 5 * 3);
    EXPECT_EQ(sheet.calls.back(), "makeVisible");
}

}  // namespace
}  // namespace tallyweave::output
