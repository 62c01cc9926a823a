/*
 * Tests the .xlsx spreadsheet by running exports into temporary folders and reading the files back
 * with outside readers. openpyxl supplies each cell's value and type, the column widths and the
 * sheets, and a direct zip and XML parse supplies the stored text with its escapes undone. The
 * Export helper swaps the desktop opener for one that records the paths it is given, so the tests
 * check the files that would have been shown without starting any program. Cases cover cell values
 * and types, autofit widths, file names and folders, sheet bounds, escaping, cut texts and their
 * notes, rows spread over further sheets, cleanup after failures, an opener that fails, a full
 * disk, and the caller's yield while the file is written.
 */
#include "output/xlsx_spreadsheet.h"

#include <gtest/gtest.h>

#include <map>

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
    // The script prints one JSON object. data_type is openpyxl's cell type, where "n" is a number
    // and "s" a string. widths keeps only columns with customWidth set, keyed by letter, so a
    // column that autofit never touched is absent.
    static const char* const script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = [[[c.value, c.data_type] for c in row]
         for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=ws.max_column)]
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"rows": ws.max_row, "columns": ws.max_column, "cells": cells, "widths": widths}))
)";
    QProcess python;
    // With -c, the script's sys.argv[1] is the next argument, the workbook path.
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    // A timeout after 60 seconds or a nonzero exit adds a non-fatal failure and returns an empty
    // object, so rows reads as 0 and cells as empty, and the caller's own expectations fail rather
    // than crash.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return {};
    }
    // Output that is not JSON gives a null document, whose object() is empty.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The workbook's cells as text, one list per sheet row; an empty cell reads as "<empty>", a
// number as "#" and its value, and any other cell that is not a string shows its type.
std::vector<QStringList> cellTexts(const QJsonObject& workbook)
{
    std::vector<QStringList> rows;
    for (const QJsonValue& row : workbook["cells"].toArray()) {
        QStringList texts;
        for (const QJsonValue& cell : row.toArray()) {
            const QJsonArray pair = cell.toArray();
            // The order matters: a null value is "<empty>" whatever its type. A number only counts
            // when openpyxl typed it "n"; 17 significant digits show it exactly, so 12 prints as
            // "#12". Any non-string type, such as a formula, shows as its type code, and that is
            // how a phrase turned into a formula would fail the comparison.
            if (pair[0].isNull())
                texts << QStringLiteral("<empty>");
            else if (pair[1].toString() == QLatin1String("n") && pair[0].isDouble())
                texts << u'#' + QString::number(pair[0].toDouble(), 'g', 17);
            else if (pair[1].toString() != QLatin1String("s"))
                texts << QStringLiteral("<%1>").arg(pair[1].toString());
            else
                texts << pair[0].toString();
        }
        // Rows keep the sheet's order, row 1 first.
        rows.push_back(texts);
    }
    return rows;
}

// An export into a folder of its own that remembers the files it was asked to show.
struct Export {
    // Every Export has its own temporary folder, removed with it. The workbooks subfolder does not
    // exist beforehand, so the first run also makes the spreadsheet create it.
    QTemporaryDir folder;
    QStringList shown;

    Report run(const TableSource& results)
    {
        // A new XlsxSpreadsheet is made for each run, so two runs of one Export share only the
        // folder. The opener records the path and reports success.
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
    // Sheet row 1 is the header, and each ticked row keeps its own position with unticked rows
    // left empty; in the first case the unticked second row leaves row 3 empty. Counts such as
    // "=3" read back as numbers, while "0012" stays text. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold exactly, so it stays text; 999999999999999 is below 2^53 and becomes a
    // number.
    const Case cases[] = {
        {"example with the empty row 3",
         VectorTableSource::results(
             {{{" a b c", "3", "2"}, true}, {{" x y", "2", "3"}, false}, {{" the cat", "2", "12"}, true}}),
         {{"Results", " Word Count", "Frequency"},
          {" a b c", "#3", "#2"},
          {empty, empty, empty},
          {" the cat", "#2", "#12"}}},
        {"no row ticked", VectorTableSource::results({{{" a b", "2", "2"}, false}, {{" c d", "2", "9"}, false}}),
         {{"Results", " Word Count", "Frequency"}}},
        // The counts are numbers the spreadsheet sorts and sums; phrases stay text.
        {"phrases that look like formulas or numbers stay text, counts are numbers",
         VectorTableSource::results({{{"=1+2", "2", "2"}, true},
                                     {{"=SUM(A1:A9)", "=3", "=4"}, true},
                                     {{"+1 -1", "2", "2"}, true},
                                     {{"@x 1e5", "2", "0012"}, true},
                                     {{" caf\u00e9 <b>&amp;</b> \u4e2d", "3", "2"}, true}}),
         {{"Results", " Word Count", "Frequency"},
          {"=1+2", "#2", "#2"},
          {"=SUM(A1:A9)", "#3", "#4"},
          {"+1 -1", "#2", "#2"},
          {"@x 1e5", "#2", "0012"},
          {" caf\u00e9 <b>&amp;</b> \u4e2d", "#3", "#2"}}},
        {"counts beyond what a number holds exactly stay text",
         VectorTableSource::results({{{" 12 34", "2", "9007199254740993"}, true}, {{" x", "2", "999999999999999"}, true}}),
         {{"Results", " Word Count", "Frequency"},
          {" 12 34", "#2", "9007199254740993"},
          {" x", "#2", "#999999999999999"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export exported;
        // An ASSERT inside the loop ends the whole test, so the remaining cases are not run.
        ASSERT_TRUE(exported.run(c.results).ok());
        ASSERT_EQ(exported.shown.size(), 1);
        EXPECT_EQ(cellTexts(readWorkbook(exported.shown[0])), c.cells);
    }
}

TEST(XlsxSpreadsheet, AutofitWidensEachColumnToItsLongestText)
{
    const QString longPhrase = QStringLiteral(" a much longer phrase of many words");
    Export exported;
    // The second row is unticked, so the long phrase never reaches the sheet and cannot widen
    // column A.
    ASSERT_TRUE(exported.run(VectorTableSource::results({{{" a b", "2", "123456789012345"}, true},
                                                         {{longPhrase, "7", "2"}, false}}))
                    .ok());
    // value(0) yields an empty path when nothing was shown, and readWorkbook then reports the
    // failure instead of the list going out of range.
    const QJsonObject widths = readWorkbook(exported.shown.value(0))["widths"].toObject();

    // Column A holds " a b" and "Results" (the long phrase is not ticked), B " Word Count",
    // C the 15-digit frequency.
    struct Case {
        const char* column;
        int longest;
    };
    // Each width may exceed its longest text by up to 3, leaving room for padding. Column C counts
    // the 15 digits of its number, which is longer than the 9 characters of "Frequency".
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
    // Both runs write into the same workbooks folder, one straight after the other.
    ASSERT_TRUE(exported.run(results).ok());

    ASSERT_EQ(exported.shown.size(), 2);
    // Two workbooks in one folder must have different names, or the second would replace the
    // first.
    EXPECT_NE(exported.shown[0], exported.shown[1]);
    for (const QString& file : exported.shown) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(QFileInfo(file).isAbsolute());
        EXPECT_EQ(QFileInfo(file).absolutePath(), exported.folder.filePath(QStringLiteral("workbooks")));
        EXPECT_TRUE(file.endsWith(QLatin1String(".xlsx")));
        // Two rows: the header and the single ticked row.
        EXPECT_EQ(readWorkbook(file)["rows"].toInt(), 2);
    }
}

TEST(XlsxSpreadsheet, WorkbooksGoToTheUsersCacheFolder)
{
    // The test needs XDG_CACHE_HOME set in its environment and fails at once without it.
    const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    ASSERT_FALSE(cache.isEmpty());
    // The "/" is appended so that only a folder inside the cache passes, not a sibling whose name
    // merely starts with the same text.
    EXPECT_TRUE(XlsxSpreadsheet::defaultFolder().startsWith(cache + QLatin1Char('/')))
        << XlsxSpreadsheet::defaultFolder().toStdString();
}

TEST(XlsxSpreadsheet, CellsTheSheetCannotHoldAreRefused)
{
    QTemporaryDir folder;
    // start() and addWorkbook() have to succeed before any cell can be set.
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
    // 1,048,576 rows and 16,384 columns are the format's sheet limits. 65537 is 65536 + 1, which
    // narrowed to 16 bits would become column 1, so it has to be refused while still a full int.
    // Rows and columns count from 1, so row 0 is refused. 32,767 characters is the most a cell
    // holds and is taken without a note.
    const Case cases[] = {
        {"last row of the sheet", 1048576, 1, "x", true},
        {"row beyond the sheet", 1048577, 1, "x", false},
        {"last column of the sheet", 1, 16384, "x", true},
        {"column beyond the sheet", 1, 16385, "x", false},
        {"column that would wrap around", 1, 65537, "x", false},
        {"row 0", 0, 1, "x", false},
        {"longest text a cell holds", 2, 1, QString(32767, 'a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = sheet.setCellText(c.row, c.column, c.text);
        EXPECT_EQ(status.ok(), c.ok);
        // Neither a success nor a refusal here carries a note. A refusal's description starts with
        // the cell's 1-based row and column.
        EXPECT_FALSE(status.hasNote());
        if (!c.ok) {
            EXPECT_TRUE(status.description().startsWith(QStringLiteral("Cell (row %1, column %2): ").arg(c.row).arg(c.column)))
                << status.description().toStdString();
        }
    }
}

// The workbook's cells as the format defines them, read from its XML: "_xHHHH_" is the
// character HHHH, so "_x005F_" is a "_". (openpyxl leaves such escapes in the text.) A number
// cell reads as "#" and its value.
std::map<QString, QString> storedCells(const QString& path)
{
    // Each shared string joins all of its t elements, so text split into runs reads whole.
    // unescape turns "_xHHHH_" with exactly four hex digits into that character. Only sheet1 is
    // read. Cells typed "s" map to their shared string, cells with no type but a value map to "#"
    // and the value, and keys are references such as "A2".
    static const char* const script = R"(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
z = zipfile.ZipFile(sys.argv[1])
shared = [''.join(t.text or '' for t in si.iter(m + 't'))
          for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(m + 'si')]
unescape = lambda s: re.sub(r'_x([0-9A-Fa-f]{4})_', lambda e: chr(int(e.group(1), 16)), s)
cells = {c.get('r'): unescape(shared[int(c.find(m + 'v').text)])
         for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'c') if c.get('t') == 's'}
cells.update({c.get('r'): '#' + c.find(m + 'v').text
              for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'c')
              if c.get('t') is None and c.find(m + 'v') is not None})
print(json.dumps(cells))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    std::map<QString, QString> cells;
    // As in readWorkbook, a failed read leaves a non-fatal failure and an empty map, so a later
    // at() throws instead of comparing.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "could not read " << path.toStdString() << ": " << python.readAllStandardError().toStdString();
        return cells;
    }
    const QJsonObject object = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        cells[it.key()] = it.value().toString();
    return cells;
}

// Issue 9: a phrase holding NUL was cut at it, as the text went through a C string.
TEST(XlsxSpreadsheet, ControlCharactersAndEscapeLikeTextReadBackWhole)
{
    using namespace Qt::StringLiterals;
    // The NUL is appended as a QChar so that it sits in the middle of the phrase, with "x zz"
    // after it.
    const QString nul = u" nul"_s + QChar(0) + u"x zz"_s;
    // A phrase that already looks like an escape, such as "_x0041_", reads back unchanged only if
    // its own "_" is escaped on writing; otherwise the reader would turn it into "A". "_x00zz_"
    // and "_x12345_" do not match four hex digits followed by "_", so no reader changes them. The
    // last phrase mixes a BMP character with one written as a surrogate pair.
    const QStringList phrases = {
        nul,
        u" a"_s + QChar(1) + u"b c"_s + QChar(0x1B) + u"d"_s,
        u" form\ffeed vertical\vtab\r"_s,
        u" looks _x0041_ escaped"_s,
        u" _x005F_ and _x00zz_ and _x12345_"_s,
        u" caf\u00e9 \U0001F4C1"_s,
    };
    std::vector<Row> rows;
    for (const QString& phrase : phrases)
        rows.push_back({{phrase, "2", "2"}, true});
    Export exported;
    ASSERT_TRUE(exported.run(VectorTableSource::results(rows)).ok());
    ASSERT_EQ(exported.shown.size(), 1);
    const std::map<QString, QString> cells = storedCells(exported.shown[0]);
    for (int i = 0; i < phrases.size(); ++i) {
        SCOPED_TRACE(i);
        // Phrase i sits in row i + 2: row 1 is the header and every row is ticked.
        EXPECT_EQ(cells.at(QStringLiteral("A%1").arg(i + 2)), phrases[i]);
    }
}

// Every sheet of a workbook as an independent reader (openpyxl) sees it: its name and its rows,
// each cell as text, "<empty>" for an empty one.
std::vector<std::pair<QString, std::vector<QStringList>>> readSheets(const QString& path)
{
    static const char* const script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([[ws.title, [['<empty>' if c.value is None else str(c.value) for c in row]
                              for row in ws.iter_rows(min_row=1, max_row=ws.max_row, max_col=3)]]
                  for ws in wb.worksheets]))
)";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    std::vector<std::pair<QString, std::vector<QStringList>>> sheets;
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
        return sheets;
    }
    for (const QJsonValue& sheet : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        std::vector<QStringList> rows;
        for (const QJsonValue& row : sheet.toArray()[1].toArray())
            rows.push_back(row.toVariant().toStringList());
        sheets.emplace_back(sheet.toArray()[0].toString(), rows);
    }
    return sheets;
}

// Issue 17: rows beyond what a sheet holds were lost. They continue on further sheets, each
// with the header row, and a real reader finds them all. Here a sheet holds 3 rows.
TEST(XlsxSpreadsheet, RowsBeyondASheetReadBackFromFurtherSheets)
{
    // A default sheet uses the format's full row count.
    EXPECT_EQ(XlsxSpreadsheet().rowsPerSheet(), 1048576);  // the format's own sheet
    std::vector<Row> rows;
    for (int r = 0; r < 5; ++r)
        rows.push_back({{QStringLiteral(" p%1").arg(r), "2", QString::number(10 + r)}, r != 2});
    QTemporaryDir folder;
    QStringList shown;
    XlsxSpreadsheet sheet(folder.filePath(QStringLiteral("workbooks")), [&](const QString& file) {
        shown << file;
        return Status::success();
    });
    // Three rows per sheet means the header plus two data rows. p0 and p1 fill Sheet1; unticked p2
    // leaves Sheet2's row 2 empty and p3 takes its row 3; p4 starts Sheet3. Every new sheet
    // repeats the header.
    sheet.setRowsPerSheet(3);
    ASSERT_TRUE(exportToSpreadsheet(VectorTableSource::results(rows), sheet).ok());
    ASSERT_EQ(shown.size(), 1);

    const QStringList header = {"Results", " Word Count", "Frequency"};
    const QStringList empty = {"<empty>", "<empty>", "<empty>"};
    const std::vector<std::pair<QString, std::vector<QStringList>>> expected = {
        {"Sheet1", {header, {" p0", "2", "10"}, {" p1", "2", "11"}}},
        {"Sheet2", {header, empty, {" p3", "2", "13"}}},
        {"Sheet3", {header, {" p4", "2", "14"}}},
    };
    // The reader reads three columns of every sheet, so the empty row shows as three "<empty>"
    // cells.
    EXPECT_EQ(readSheets(shown[0]), expected);
}

// Issue 17: U+FFFE or U+FFFF in a ticked phrase made a workbook that would not open, and the
// export said nothing. Every character XML does not allow is escaped as the control characters are.
TEST(XlsxSpreadsheet, CharactersXmlDoesNotAllowReadBackWholeAndTheWorkbookOpens)
{
    struct Case {
        const char* name;
        QString phrase;
    };
    // U+FFFE and U+FFFF are not characters XML allows, and neither is half a surrogate pair, while
    // U+FFFD and U+E000 are allowed. Every case has to read back equal to its phrase once
    // storedCells has undone the escapes.
    const Case cases[] = {
        {"U+FFFE", QStringLiteral(" a") + QChar(0xFFFE) + QStringLiteral("b")},
        {"U+FFFF", QStringLiteral(" ") + QChar(0xFFFF) + QStringLiteral(" c")},
        {"both, beside allowed U+FFFD and U+E000",
         QStringLiteral(" ") + QChar(0xFFFD) + QChar(0xFFFE) + QChar(0xFFFF) + QChar(0xE000)},
        {"a lone high surrogate", QStringLiteral(" x") + QChar(0xD83D) + QStringLiteral(" y")},
        {"a lone low surrogate at the end", QStringLiteral(" z") + QChar(0xDE00)},
        {"a whole pair stays as it is", QStringLiteral(" \U0001F600 smile")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export exported;
        ASSERT_TRUE(exported.run(VectorTableSource::results({{{c.phrase, "2", "2"}, true}})).ok());
        ASSERT_EQ(exported.shown.size(), 1);
        // openpyxl refuses a workbook whose XML holds a character XML does not allow.
        const QJsonObject workbook = readWorkbook(exported.shown[0]);
        // Two rows: the header and the one phrase.
        EXPECT_EQ(workbook["rows"].toInt(), 2);
        EXPECT_EQ(storedCells(exported.shown[0])[QStringLiteral("A2")], c.phrase);
    }
}

// Issue 9: a phrase longer than a cell holds lost every row after it. The cell now holds as
// much of it as fits, and a note says so.
TEST(XlsxSpreadsheet, ATextLongerThanACellHoldsIsCutAndNoted)
{
    const QString emoji = QStringLiteral("\U0001F4C1");
    struct Case {
        const char* name;
        QString text;
        QString stored;
        QString note;  // empty: none
    };
    // Lengths count UTF-16 units. The emoji takes two, so 32,766 + 2 + 1 = 32,769, and stopping at
    // 32,767 would split the pair, so only 32,766 are kept. In the last case 32,761 + 1 + 5 =
    // 32,767 units would fit raw, but the NUL is stored as the 7 units of "_x0000_", and 32,761 +
    // 7 = 32,768 is over the limit, so the cut falls before it.
    const Case cases[] = {
        {"a long word", QString(40003, u'w'), QString(32767, u'w'),
         QStringLiteral("String exceeds Excel's limit of 32,767 characters. Its first 32,767 of 40,003 characters "
                        "were written.")},
        {"exactly as long as a cell holds", QString(32767, u'x'), QString(32767, u'x'), QString()},
        {"never half a character", QString(32766, u'a') + emoji + u'b', QString(32766, u'a'),
         QStringLiteral("String exceeds Excel's limit of 32,767 characters. Its first 32,766 of 32,769 characters "
                        "were written.")},
        // "_x0000_" no longer fits after 32,761 characters, though the NUL itself would.
        {"escapes count as stored", QString(32761, u'a') + QChar(0) + QStringLiteral("bcdef"),
         QString(32761, u'a'),
         QStringLiteral("String exceeds Excel's limit of 32,767 characters. Its first 32,761 of 32,767 characters "
                        "were written.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QString written;
        XlsxSpreadsheet sheet(folder.path(), [&](const QString& file) {
            written = file;
            return Status::success();
        });
        ASSERT_TRUE(sheet.start().ok());
        ASSERT_TRUE(sheet.addWorkbook().ok());
        // A cut text still counts as ok; the note is the only sign that the text was shortened.
        const Status status = sheet.setCellText(3, 1, c.text);
        EXPECT_TRUE(status.ok());
        EXPECT_EQ(status.hasNote(), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(status.description(), QStringLiteral("Cell (row 3, column 1): ") + c.note);
        }
        // The cell written after the cut text shows that writing goes on past it.
        ASSERT_TRUE(sheet.setCellText(4, 1, QStringLiteral("next")).ok());
        ASSERT_TRUE(sheet.makeVisible().ok());
        const std::map<QString, QString> cells = storedCells(written);
        // Compared whole, but only the lengths are printed.
        EXPECT_EQ(cells.at(QStringLiteral("A3")).size(), c.stored.size());
        EXPECT_TRUE(cells.at(QStringLiteral("A3")) == c.stored);
        EXPECT_EQ(cells.at(QStringLiteral("A4")), QStringLiteral("next"));
    }
}

// Issue 9: rows 1, 2, 4, 6, 7 and 11 ticked, row 4's phrase 40,003 characters long: the sheet
// held rows 1 and 2 only.
TEST(XlsxSpreadsheet, RowsAfterALongPhraseAreWritten)
{
    std::vector<Row> rows;
    for (int r = 1; r <= 11; ++r) {
        // Sheet row r + 1 holds source row r. Row 4's phrase is a space plus 40,002 w, 40,003
        // characters in all.
        const bool ticked = r == 1 || r == 2 || r == 4 || r == 6 || r == 7 || r == 11;
        const QString phrase = r == 4 ? u' ' + QString(40002, u'w') : QStringLiteral(" row %1").arg(r);
        rows.push_back({{phrase, "1", QString::number(r + 1)}, ticked});
    }
    Export exported;
    const Report report = exported.run(VectorTableSource::results(rows));
    // The cut reaches the report as one failure at the write-text step, for sheet row 5, and the
    // export goes on.
    ASSERT_EQ(report.failures().size(), 1u);
    EXPECT_EQ(report.failures()[0].step, export_steps::kWriteText);
    EXPECT_TRUE(report.failures()[0].description.startsWith(QStringLiteral("Cell (row 5, column 1): ")));
    ASSERT_EQ(exported.shown.size(), 1);
    const std::map<QString, QString> cells = storedCells(exported.shown[0]);
    for (int r : {1, 2, 6, 7, 11}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(cells.at(QStringLiteral("A%1").arg(r + 1)), QStringLiteral(" row %1").arg(r));
        EXPECT_EQ(cells.at(QStringLiteral("C%1").arg(r + 1)), u'#' + QString::number(r + 1));
    }
    // The cell keeps the first 32,767 characters: the space and 32,766 w.
    EXPECT_TRUE(cells.at(QStringLiteral("A5")) == u' ' + QString(32766, u'w'));
    // The other cells of the cut row are written too; its frequency is 4 + 1 = 5.
    EXPECT_EQ(cells.at(QStringLiteral("C5")), QStringLiteral("#5"));
}

TEST(XlsxSpreadsheet, FailuresLeaveNoFileBehind)
{
    QTemporaryDir folder;
    {
        // The sheet is destroyed after addWorkbook and one cell, without makeVisible, so its
        // placeholder file must go with it.
        XlsxSpreadsheet abandoned(folder.path(), [](const QString&) { return Status::success(); });
        ASSERT_TRUE(abandoned.start().ok());
        ASSERT_TRUE(abandoned.addWorkbook().ok());
        ASSERT_TRUE(QFile::exists(abandoned.filePath()));
        ASSERT_TRUE(abandoned.setCellText(1, 1, QStringLiteral("x")).ok());
    }
    // Hidden entries count as well, so a hidden temporary file left behind would also fail the
    // test.
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The folder would have to be created under a plain file, which cannot succeed.
    const QString unusable = folder.filePath(QStringLiteral("plain/workbooks"));
    XlsxSpreadsheet sheet(unusable, [](const QString&) { return Status::success(); });
    const Report report = exportToSpreadsheet(VectorTableSource::results({{{" a b", "2", "2"}, true}}), sheet);
    // start is the only failure reported, so no later step adds one of its own, and the
    // description names the folder.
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

    // The opener's message reaches the report unchanged, at the make-visible step, as the only
    // failure.
    EXPECT_EQ(report.failures(), (std::vector<StepFailure>{{export_steps::kMakeVisible, QStringLiteral("no program")}}));
    // The file is kept and can be read, with the header and one row.
    EXPECT_EQ(readWorkbook(written)["rows"].toInt(), 2);
}

// Issue 9: a full disk was told as "Zip generic error ZIP_ERRNO ...". The export probe runs on
// a small file system of its own (a mount namespace of an unprivileged user namespace) that
// fills up while the workbook is written.
TEST(XlsxSpreadsheet, AFullDiskIsToldWithTheSystemsReasonAndTheFolder)
{
    // unshare -rm runs a command as root of a new user namespace that has a mount namespace of its
    // own. If even "true" cannot run that way, the test is skipped.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "this machine lets no user namespace mount a file system of its own";
    QTemporaryDir folder;
    QProcess probe;
    // Inside the namespace, sh receives the folder as $0 and the probe as $1, mounts a 64 KiB
    // tmpfs over the folder that only the probe sees, and replaces itself with the probe, which is
    // given the workbooks subfolder.
    probe.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$1\" \"$0/workbooks\" 20000"),
                 folder.path(), QStringLiteral(TALLYWEAVE_EXPORT_PROBE)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    // A nonzero exit means the namespace or the probe failed, and its stderr is shown.
    ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    // One failure, at the step that writes the workbook, and no half-written file left.
    EXPECT_EQ(QString::fromLocal8Bit(probe.readAllStandardOutput()),
              QStringLiteral("failure\t%1\t%2/workbooks: No space left on device\n")
                  .arg(export_steps::kMakeVisible)
                  .arg(folder.path()));
}

TEST(XlsxSpreadsheet, LargeWorkbookIsWrittenWhileTheCallerKeepsYielding)
{
    // Compressing tens of thousands of rows takes a good part of a second; the window must
    // keep answering meanwhile, so the caller's yield runs, on the caller's thread.
    std::vector<Row> rows;
    // 20,000 ticked rows plus the header give 20,001 sheet rows; the last frequency is 19,999 + 2
    // = 20,001.
    for (int i = 0; i < 20000; ++i)
        rows.push_back({{QStringLiteral(" phrase number %1").arg(i), QStringLiteral("3"), QString::number(i + 2)}, true});
    const VectorTableSource results = VectorTableSource::results(std::move(rows));
    QTemporaryDir folder;
    QString written;
    int yields = 0;
    bool elsewhere = false;
    // The caller's thread is captured first, so every yield can be checked against it.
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

    // At least one yield shows the caller was not blocked for the whole write, and no call came
    // from the helper thread.
    EXPECT_GT(yields, 0);
    EXPECT_FALSE(elsewhere);
    const std::vector<QStringList> cells = cellTexts(readWorkbook(written));
    ASSERT_EQ(cells.size(), 20001u);
    EXPECT_EQ(cells.back(), (QStringList{" phrase number 19999", "#3", "#20001"}));
}

}  // namespace
}  // namespace tallyweave::output
