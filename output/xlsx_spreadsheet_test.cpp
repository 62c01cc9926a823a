#include "output/xlsx_spreadsheet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "output/handlers.h"
#include "output/spreadsheet_export.h"
#include "output/testing/qt_printers.h"
#include "output/vector_table_source.h"

namespace tallyweave::output {
namespace {

using Row = VectorTableSource::Row;

// Reads a workbook with an independent reader (openpyxl): its size, every cell as
// [value, type] and the width of every column that has one.
QJsonObject readWorkbook(const QString& path)
{
    static const char* const script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = [[[c.value, c.data_type] for c in row]
         for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=ws.max_column)]
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"rows": ws.max_row, "columns": ws.max_column, "cells": cells, "widths": widths}))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The workbook's cells as text, one list per sheet row; an empty cell reads as "<empty>" and a
// cell that is not a string shows its type.
std::vector<QStringList> cellTexts(const QJsonObject& workbook)
{
    std::vector<QStringList> rows;
    for (const QJsonValue& row : workbook["cells"].toArray()) {
        QStringList texts;
        for (const QJsonValue& cell : row.toArray()) {
            const QJsonArray pair = cell.toArray();
            if (pair[0].isNull())
                texts << QStringLiteral("<empty>");
            else if (pair[1].toString() != QLatin1String("s"))
                texts << QStringLiteral("<%1>").arg(pair[1].toString());
            else
                texts << pair[0].toString();
        }
        rows.push_back(texts);
    }
    return rows;
}

// An export into a folder of its own that remembers the files it was asked to show.
struct Export {
    QTemporaryDir folder;
    QStringList shown;

    Report run(const TableSource& results)
    {
        XlsxSpreadsheet sheet(folder.filePath(QStringLiteral("workbooks")), [this](const QString& file) {
            shown << file;
            return Status::success();
        });
        return exportToSpreadsheet(results, sheet);
    }
};

TEST(XlsxSpreadsheet, WorkbookReadsBackCellByCell)
{
    const QString empty = QStringLiteral("<empty>");
    struct Case {
        const char* name;
        VectorTableSource results;
        std::vector<QStringList> cells;
    };
    const Case cases[] = {
        {"example with the empty row 3",
         VectorTableSource::results(
             {{{" a b c", "3", "2"}, true}, {{" x y", "2", "3"}, false}, {{" the cat", "2", "12"}, true}}),
         {{"Results", " Word Count", "Frequency"},
          {" a b c", "3", "2"},
          {empty, empty, empty},
          {" the cat", "2", "12"}}},
        {"no row ticked", VectorTableSource::results({{{" a b", "2", "2"}, false}, {{" c d", "2", "9"}, false}}),
         {{"Results", " Word Count", "Frequency"}}},
        {"formulas and numbers stay text",
         VectorTableSource::results({{{"=1+2", "2", "2"}, true},
                                     {{"=SUM(A1:A9)", "=3", "=4"}, true},
                                     {{"+1 -1", "2", "2"}, true},
                                     {{"@x 1e5", "2", "0012"}, true},
                                     {{" caf\u00e9 <b>&amp;</b> \u4e2d", "3", "2"}, true}}),
         {{"Results", " Word Count", "Frequency"},
          {"=1+2", "2", "2"},
          {"=SUM(A1:A9)", "3", "4"},
          {"+1 -1", "2", "2"},
          {"@x 1e5", "2", "0012"},
          {" caf\u00e9 <b>&amp;</b> \u4e2d", "3", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export exported;
        ASSERT_TRUE(exported.run(c.results).ok());
        ASSERT_EQ(exported.shown.size(), 1);
        EXPECT_EQ(cellTexts(readWorkbook(exported.shown[0])), c.cells);
    }
}

TEST(XlsxSpreadsheet, AutofitWidensEachColumnToItsLongestText)
{
    const QString longPhrase = QStringLiteral(" a much longer phrase of many words");
    Export exported;
    ASSERT_TRUE(exported.run(VectorTableSource::results({{{" a b", "2", "123456789012345"}, true},
                                                         {{longPhrase, "7", "2"}, false}}))
                    .ok());
    const QJsonObject widths = readWorkbook(exported.shown.value(0))["widths"].toObject();

    // Column A holds " a b" and "Results" (the long phrase is not ticked), B " Word Count",
    // C the 15-digit frequency.
    struct Case {
        const char* column;
        int longest;
    };
    for (const Case& c : {Case{"A", 7}, Case{"B", 11}, Case{"C", 15}}) {
        SCOPED_TRACE(c.column);
        const double width = widths[QLatin1String(c.column)].toDouble();
        EXPECT_GE(width, c.longest);
        EXPECT_LE(width, c.longest + 3);
    }
}

TEST(XlsxSpreadsheet, EveryExportGetsAFileOfItsOwn)
{
    Export exported;
    const VectorTableSource results = VectorTableSource::results({{{" a b", "2", "2"}, true}});
    ASSERT_TRUE(exported.run(results).ok());
    ASSERT_TRUE(exported.run(results).ok());

    ASSERT_EQ(exported.shown.size(), 2);
    EXPECT_NE(exported.shown[0], exported.shown[1]);
    for (const QString& file : exported.shown) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(QFileInfo(file).isAbsolute());
        EXPECT_EQ(QFileInfo(file).absolutePath(), exported.folder.filePath(QStringLiteral("workbooks")));
        EXPECT_TRUE(file.endsWith(QLatin1String(".xlsx")));
        EXPECT_EQ(readWorkbook(file)["rows"].toInt(), 2);
    }
}

TEST(XlsxSpreadsheet, WorkbooksGoToTheUsersCacheFolder)
{
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    ASSERT_FALSE(cache.isEmpty());
    EXPECT_TRUE(XlsxSpreadsheet::defaultFolder().startsWith(cache + QLatin1Char('/')))
        << XlsxSpreadsheet::defaultFolder().toStdString();
}

TEST(XlsxSpreadsheet, CellsTheSheetCannotHoldAreRefused)
{
    QTemporaryDir folder;
    XlsxSpreadsheet sheet(folder.path(), [](const QString&) { return Status::success(); });
    ASSERT_TRUE(sheet.start().ok());
    ASSERT_TRUE(sheet.addWorkbook().ok());
    struct Case {
        const char* name;
        int row;
        int column;
        QString text;
        bool ok;
    };
    const Case cases[] = {
        {"last row of the sheet", 1048576, 1, "x", true},
        {"row beyond the sheet", 1048577, 1, "x", false},
        {"last column of the sheet", 1, 16384, "x", true},
        {"column beyond the sheet", 1, 16385, "x", false},
        {"column that would wrap around", 1, 65537, "x", false},
        {"row 0", 0, 1, "x", false},
        {"longest text a cell holds", 2, 1, QString(32767, 'a'), true},
        {"text longer than a cell holds", 3, 1, QString(32768, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = sheet.setCellText(c.row, c.column, c.text);
        EXPECT_EQ(status.ok(), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(status.description().startsWith(QStringLiteral("Cell (row %1, column %2): ").arg(c.row).arg(c.column)))
                << status.description().toStdString();
        }
    }
}

TEST(XlsxSpreadsheet, FailuresLeaveNoFileBehind)
{
    QTemporaryDir folder;
    {
        XlsxSpreadsheet abandoned(folder.path(), [](const QString&) { return Status::success(); });
        ASSERT_TRUE(abandoned.start().ok());
        ASSERT_TRUE(abandoned.addWorkbook().ok());
        ASSERT_TRUE(QFile::exists(abandoned.filePath()));
        ASSERT_TRUE(abandoned.setCellText(1, 1, QStringLiteral("x")).ok());
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString unusable = folder.filePath(QStringLiteral("plain/workbooks"));
    XlsxSpreadsheet sheet(unusable, [](const QString&) { return Status::success(); });
    const Report report = exportToSpreadsheet(VectorTableSource::results({{{" a b", "2", "2"}, true}}), sheet);
    ASSERT_EQ(report.failures().size(), 1u);
    EXPECT_EQ(report.failures()[0].step, export_steps::kStart);
    EXPECT_TRUE(report.failures()[0].description.contains(unusable));
}

TEST(XlsxSpreadsheet, ProgramThatCannotShowTheWorkbookIsReportedAndTheFileKept)
{
    QTemporaryDir folder;
    QString written;
    XlsxSpreadsheet sheet(folder.path(), [&](const QString& file) {
        written = file;
        return Status::failure(QStringLiteral("no program"));
    });

    const Report report = exportToSpreadsheet(VectorTableSource::results({{{" a b", "2", "2"}, true}}), sheet);

    EXPECT_EQ(report.failures(), (std::vector<StepFailure>{{export_steps::kMakeVisible, QStringLiteral("no program")}}));
    EXPECT_EQ(readWorkbook(written)["rows"].toInt(), 2);
}

TEST(XlsxSpreadsheet, LargeWorkbookIsWrittenWhileTheCallerKeepsYielding)
{
    // Compressing tens of thousands of rows takes a good part of a second; the window must
    // keep answering meanwhile, so the caller's yield runs, on the caller's thread.
    std::vector<Row> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back({{QStringLiteral(" phrase number %1").arg(i), QStringLiteral("3"), QString::number(i + 2)}, true});
    const VectorTableSource results = VectorTableSource::results(std::move(rows));
    QTemporaryDir folder;
    QString written;
    int yields = 0;
    bool elsewhere = false;
    QThread* const caller = QThread::currentThread();
    XlsxSpreadsheet sheet(
        folder.path(),
        [&](const QString& file) {
            written = file;
            return Status::success();
        },
        Yield{[&] {
                  ++yields;
                  elsewhere = elsewhere || QThread::currentThread() != caller;
              },
              std::chrono::milliseconds(2)});

    ASSERT_TRUE(exportToSpreadsheet(results, sheet).ok());

    EXPECT_GT(yields, 0);
    EXPECT_FALSE(elsewhere);
    const std::vector<QStringList> cells = cellTexts(readWorkbook(written));
    ASSERT_EQ(cells.size(), 20001u);
    EXPECT_EQ(cells.back(), (QStringList{" phrase number 19999", "3", "20001"}));
}

}  // namespace
}  // namespace tallyweave::output
