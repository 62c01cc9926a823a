// The input file list model: every change is announced so views stay consistent, rows keep
// their order and duplicates, and row numbers outside the list change nothing.
#include "filelist/input_file_list.h"

#include <functional>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "filelist/system_path.h"

namespace tallyweave::filelist {
namespace {

// Reads the display text of each row, not the held path, so it shows what a view would show.
QStringList rows(const InputFileList& list)
{
    QStringList shown;
    for (int r = 0; r < list.rowCount(); ++r)
        shown << list.data(list.index(r, 0), Qt::DisplayRole).toString();
    return shown;
}

TEST(InputFileList, EveryChangeKeepsTheModelConsistent)
{
    InputFileList list;
    // Fatal: any inconsistency the tester finds aborts the test binary.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.AppendPath(QStringLiteral("/a.txt"));
    list.AppendPaths({QStringLiteral("/b.txt"), QStringLiteral("/a.txt"), QStringLiteral("/c.txt")});
    // An empty append must send no insert; the tester would reject one whose last row is below its
    // first.
    list.AppendPaths({});
    // Rows become /c, /b, /a, /a; RemoveRow(2) then drops /b, and rows 0 and 9 are ignored.
    list.SwapRowTexts(1, 4);
    list.RemoveRow(2);
    list.RemoveRow(0);
    list.RemoveRow(9);
    list.Clear();
    // Clearing an already empty list must not reset the model again.
    list.Clear();
    list.AppendPath(QStringLiteral("/d.txt"));
    EXPECT_EQ(list.paths(), QStringList{QStringLiteral("/d.txt")});
}

TEST(InputFileList, RowsKeepTheirOrderAndDuplicates)
{
    InputFileList list;
    list.AppendPath(QStringLiteral("/x/b.txt"));
    list.AppendPaths({QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.txt")});
    // Duplicates are kept: three rows from two distinct paths.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(rows(list), (QStringList{QStringLiteral("/x/b.txt"), QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.txt")}));
    EXPECT_EQ(list.PathAt(2), QStringLiteral("/x/a.txt"));
    EXPECT_TRUE(list.ContainsPath(QStringLiteral("/x/a.txt")));
    EXPECT_FALSE(list.ContainsPath(QStringLiteral("/x/A.txt")));  // exact, case-sensitive
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("File(s)"));

    // Only the first /x/b.txt goes; the second stays and moves up to row 2.
    list.RemoveRow(1);
    EXPECT_EQ(list.paths(), (QStringList{QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.txt")}));
}

// Many rows at once, sorting by path and dropping repeated paths.
TEST(InputFileList, RemovesManyRowsSortsByPathAndDropsRepeats)
{
    const QStringList start{"/b", "/a", "/c", "/a", "/B", "/b", "/d"};
    struct Case {
        const char* name;
        std::function<void(InputFileList&)> change;
        QStringList expected;
    };
    // Each case starts from a fresh copy of start. In the first, the rows sort to 0, 2, 3, 7, 99,
    // so row 7 goes, then the run 2..3, while 0 and 99 lie outside.
    const Case cases[] = {
        {"rows apart, unordered, repeated and outside the list",
         [](InputFileList& l) { l.RemoveRows({7, 2, 0, 2, 3, 99}); }, {"/b", "/a", "/B", "/b"}},
        {"every row", [](InputFileList& l) { l.RemoveRows({1, 2, 3, 4, 5, 6, 7}); }, {}},
        {"sort by path, by character code, capitals first", [](InputFileList& l) { l.SortByPath(); },
         {"/B", "/a", "/a", "/b", "/b", "/c", "/d"}},
        {"repeats go, first rows stay where they were",
         [](InputFileList& l) { EXPECT_EQ(l.RemoveDuplicateRows(), 2); }, {"/b", "/a", "/c", "/B", "/d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFileList list;
        // A fatal tester for each case checks the signals that each change sends.
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.AppendPaths(start);
        c.change(list);
        EXPECT_EQ(list.paths(), c.expected);
    }

    // A row a view keeps (the selection) follows its path through the sort.
    InputFileList list;
    list.AppendPaths(start);
    const QPersistentModelIndex kept = list.index(6, 0);  // "/d"
    list.SortByPath();
    // /d sorts last, where it started, so the kept index stays at row 6.
    EXPECT_EQ(kept.row(), 6);
    const QPersistentModelIndex upper = list.index(0, 0);  // "/B"
    list.AppendPath(QStringLiteral("/A"));
    // /A sorts before /B by character code, so the index kept on /B moves from row 0 to 1, and the
    // 1-based PathAt(1) is /A.
    list.SortByPath();
    EXPECT_EQ(upper.row(), 1);
    EXPECT_EQ(list.PathAt(1), QStringLiteral("/A"));
}

// Issue 9: a name that is not UTF-8 is held whole and only shown with a replacement.
TEST(InputFileList, ANameThatIsNotUtf8IsShownReadablyAndHeldWhole)
{
    InputFileList list;
    const QString held = pathFromSystem("/x/bad\xe9name.txt");
    list.AppendPath(held);
    // Display and tooltip show the replacement character, while the held path still converts back
    // to the same bytes.
    EXPECT_EQ(rows(list), QStringList{QStringLiteral("/x/bad\uFFFDname.txt")});
    EXPECT_EQ(list.data(list.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("/x/bad\uFFFDname.txt"));
    EXPECT_EQ(pathToSystem(list.PathAt(1)), "/x/bad\xe9name.txt");
}

TEST(InputFileList, SwapAnnouncesBothRowsAndIgnoresRowsOutsideTheList)
{
    struct Case {
        const char* name;
        int a;
        int b;
        QStringList expected;
        int changes;
    };
    const QStringList start{QStringLiteral("/A"), QStringLiteral("/B"), QStringLiteral("/C")};
    const Case cases[] = {
        {"first and last", 1, 3, {QStringLiteral("/C"), QStringLiteral("/B"), QStringLiteral("/A")}, 2},
        {"neighbours", 2, 1, {QStringLiteral("/B"), QStringLiteral("/A"), QStringLiteral("/C")}, 2},
        {"same row", 2, 2, start, 0},
        {"row zero", 0, 1, start, 0},
        {"past the end", 3, 4, start, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFileList list;
        list.AppendPaths(start);
        // The spy starts after AppendPaths, so it counts only the swap's signals.
        QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
        list.SwapRowTexts(c.a, c.b);
        EXPECT_EQ(list.paths(), c.expected);
        // A real swap announces each of its two rows, and an ignored call sends none.
        EXPECT_EQ(changed.size(), c.changes);
    }
}

}  // namespace
}  // namespace tallyweave::filelist
