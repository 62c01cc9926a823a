/*
 * Checks the clipboard copy against a small results table and a fake clipboard. The text cases pin
 * down padding, trimming, the CR LF line ends and which rows are measured. The copy cases count
 * clear and set attempts, and the retry cases set how many calls the fake refuses. The last test
 * empties the table from inside the yield callback so that rows vanish mid-copy. As the
 * expectations show, the fake starts out holding "held before", which reveals whether a copy left
 * the clipboard alone.
 */
#include "output/clipboard_text.h"

#include <vector>

#include <gtest/gtest.h>

#include "output/handlers.h"
#include "output/testing/fake_clipboard.h"
#include "output/testing/qt_printers.h"
#include "output/vector_table_source.h"

namespace tallyweave::output {
namespace {

using Row = VectorTableSource::Row;
using testing::FakeClipboard;

// The results table of the copy example: ' a b c' (3, 2) and ' the cat' (2, 12).
VectorTableSource example(bool firstTicked, bool secondTicked)
{
    // The widths here are 8 (from " the cat"), 1 and 2 (from "12"), so " a b c" gains two spaces
    // and a lone "2" gains one that is then trimmed.
    return VectorTableSource::results({{{" a b c", "3", "2"}, firstTicked}, {{" the cat", "2", "12"}, secondTicked}});
}

TEST(ClipboardText, PadsTickedRowsToTheWidestCellOfEveryRow)
{
    struct Case {
        const char* name;
        VectorTableSource list;
        QString text;
    };
    // Headers are not measured, so the widths come from the cells alone (3, 2 and 1). With an
    // empty last cell, the unticked "333" sets width 3, but the three spaces are trimmed and the
    // TAB before them stays. Missing cells count as empty, so " a b" gets a middle cell of one
    // padding space.
    const Case cases[] = {
        {"both rows ticked", example(true, true),
         QStringLiteral(" a b c  \t3\t2\r\n the cat\t2\t12\r\n")},
        {"only the first row ticked keeps the width of the second", example(true, false),
         QStringLiteral(" a b c  \t3\t2\r\n")},
        {"only the second row ticked", example(false, true), QStringLiteral(" the cat\t2\t12\r\n")},
        {"no row ticked", example(false, false), QString()},
        {"empty table", VectorTableSource::results({}), QString()},
        {"headers are neither copied nor measured",
         VectorTableSource({"A very long header text", "Another long header", "Third"},
                           {{{" x", "1", "2"}, true}, {{" yy", "10", "3"}, true}}),
         QStringLiteral(" x \t1 \t2\r\n yy\t10\t3\r\n")},
        {"empty last cell drops its padding and keeps the TAB before it",
         VectorTableSource::results({{{" a", "1", ""}, true}, {{" bb", "1", "333"}, false}}),
         QStringLiteral(" a \t1\t\r\n")},
        {"spaces ending the last cell are dropped too",
         VectorTableSource::results({{{" a", "1", "2  "}, true}}), QStringLiteral(" a\t1\t2\r\n")},
        {"a line of spaces only becomes an empty line",
         VectorTableSource({"Results"}, {{{"   "}, true}, {{"abcdef"}, true}}), QStringLiteral("\r\nabcdef\r\n")},
        {"widths count characters, not bytes",
         VectorTableSource::results({{{" caf\u00e9", "2", "2"}, true}, {{" abcdef", "2", "2"}, true}}),
         QStringLiteral(" caf\u00e9  \t2\t2\r\n abcdef\t2\t2\r\n")},
        {"missing cells read as empty; only spaces are dropped, not TABs",
         VectorTableSource::results({{{" a b"}, true}, {{" c", "2", "99"}, false}}), QStringLiteral(" a b\t \t\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboardText(c.list), c.text);
    }
}

// A table with rows costs one attempt of each call even when nothing is ticked; an empty table
// costs none.
TEST(ClipboardText, CopyPutsTheTextOnTheClipboardUnlessTheListIsEmpty)
{
    struct Case {
        const char* name;
        VectorTableSource list;
        int attempts;   // of clear and of set each
        QString clipboard;
    };
    const Case cases[] = {
        {"example", example(true, true), 1, QStringLiteral(" a b c  \t3\t2\r\n the cat\t2\t12\r\n")},
        {"rows but none ticked: emptied, then the empty text", example(false, false), 1, QString()},
        {"empty table leaves the clipboard alone", VectorTableSource::results({}), 0, QStringLiteral("held before")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        EXPECT_TRUE(CopyListToClipboard(c.list, clipboard).ok());
        EXPECT_EQ(clipboard.clearAttempts, c.attempts);
        EXPECT_EQ(clipboard.setAttempts, c.attempts);
        EXPECT_EQ(clipboard.text(), c.clipboard);
    }
}

// N refusals cost N + 1 attempts up to the limit; at 1000 refusals or more both calls stop at 1000
// and the old text stays.
TEST(ClipboardText, ClipboardOperationsRetryUpToAThousandAttempts)
{
    struct Case {
        const char* name;
        int refused;
        int attempts;
        bool done;
    };
    const Case cases[] = {
        {"first attempt works", 0, 1, true},
        {"works at the second attempt", 1, 2, true},
        {"works at the last attempt", 999, 1000, true},
        {"never works within the attempts", 1000, 1000, false},
        {"held for longer", 50000, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboard clipboard;
        clipboard.refuseClear = c.refused;
        clipboard.refuseSet = c.refused;
        EXPECT_EQ(ClearClipboardWithRetry(clipboard), c.done);
        EXPECT_EQ(clipboard.clearAttempts, c.attempts);
        EXPECT_EQ(SetClipboardTextWithRetry(clipboard, QStringLiteral("new")), c.done);
        EXPECT_EQ(clipboard.setAttempts, c.attempts);
        EXPECT_EQ(clipboard.text(), c.done ? QStringLiteral("new") : QStringLiteral("held before"));
    }
}

// Even with refusals far beyond the limit, the copy reports success after exactly
// kClipboardAttempts tries of each call.
TEST(ClipboardText, ClipboardHeldByAnotherProgramIsNeverReported)
{
    FakeClipboard clipboard;
    clipboard.refuseClear = 1 << 30;
    clipboard.refuseSet = 1 << 30;

    const Report report = CopyListToClipboard(example(true, true), clipboard);

    EXPECT_TRUE(report.ok());
    EXPECT_EQ(clipboard.clearAttempts, kClipboardAttempts);
    EXPECT_EQ(clipboard.setAttempts, kClipboardAttempts);
}

TEST(ClipboardText, RowsVanishingWhileCopyingEndTheCopyAndLeaveTheClipboard)
{
    struct Case {
        const char* name;
        int yieldThatClears;   // the table is emptied at this yield (every cell and row yields)
    };
    // The copy yields once per cell while measuring (3 columns x 50 rows), then per row and cell.
    const Case cases[] = {{"while measuring the widths", 10}, {"while building the lines", 200}};
    // Yield 10 falls inside the 150 yields of measuring; yield 200 comes after them, while the
    // lines are being written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (int i = 0; i < 50; ++i)
            rows.push_back({{QStringLiteral(" row %1").arg(i), "2", "2"}, true});
        VectorTableSource list = VectorTableSource::results(rows);
        int yields = 0;
        // Emptying the rows from inside the yield is what makes rowCount fall below the starting
        // count at the next check.
        const Yield yield{[&] {
                              if (++yields == c.yieldThatClears)
                                  list.rows().clear();
                          },
                          std::chrono::milliseconds(0)};
        FakeClipboard clipboard;

        const Report report = CopyListToClipboard(list, clipboard, yield);

        ASSERT_EQ(report.failures().size(), 1u);
        EXPECT_EQ(report.failures()[0].step, copy_steps::kCopyList);
        // Neither clear nor set was tried, because the copy stopped before it reached the
        // clipboard.
        EXPECT_EQ(clipboard.clearAttempts + clipboard.setAttempts, 0);
        EXPECT_EQ(clipboard.text(), QStringLiteral("held before"));
    }
}

}  // namespace
}  // namespace tallyweave::output
