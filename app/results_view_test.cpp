// The results view: sorting by a column header, the filter bar, ticking many rows, and what the
// outputs receive under a sort and a filter. Offscreen, through the real window.
#include "app/main_window.h"

#include <map>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/filter_bar.h"
#include "app/result_commands.h"
#include "app/result_table_model.h"
#include "app/results_controller.h"
#include "app/run_status.h"
#include "output/handlers.h"
#include "output/testing/qt_printers.h"
#include "output/testing/recording_spreadsheet.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"

namespace tallyweave::app {
namespace {

// One row handed to the model: the phrase, its word count and its frequency, in the order the
// helpers append them.
struct Row {
    const char* phrase;
    std::uint32_t words;
    std::uint64_t count;
};

// In table order: ascending count, equal counts in phrase order.
const std::vector<Row> kRows = {
    {"a b", 2, 2}, {"b c d", 3, 2}, {"c d", 2, 2}, {"a b c", 3, 5}, {"z y", 2, 5}, {"the cat", 2, 12},
};

// Each test gets a fresh main window that is never shown unless the test shows it. Scripted
// dialogs answer every question the window asks. Temporary settings, a fake platform and temporary
// folders keep the window away from the real machine.
class ResultsViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window takes the dialogs, settings store and platform by reference. These members
        // are declared before the window, so they are built before it and destroyed after it.
        window = std::make_unique<MainWindow>(dialogs, settings.store(), platform, programFolder.path());
        // The load step runs before the tester attaches, so the tester watches the model as the
        // loaded window leaves it.
        window->Form_Load();
        // For the rest of the test, the tester checks every reset, insert and remove signal the
        // model sends against Qt's model rules. This covers the signals sent while sorting and
        // filtering.
        tester = std::make_unique<QAbstractItemModelTester>(&window->results());
    }

    // The rows go to the model in the given order, which becomes the table order. A fatal
    // assertion inside a void helper only returns from the helper, so a timed-out wait marks the
    // test failed and the test goes on.
    void setRows(const std::vector<Row>& rows)
    {
        // The phrases are moved into the model, so this local is not used again after the call.
        engine::PhraseRows phrases;
        for (const Row& r : rows)
            phrases.append(r.phrase, r.words, r.count);
        window->results().setRows(std::move(phrases));
        // Sorting and filtering are finished off the calling thread. Every helper waits up to 5000
        // ms for the new arrangement before the test reads the rows.
        ASSERT_TRUE(window->results().waitForArrangement(5000));
    }

    void sortBy(int column, Qt::SortOrder order)
    {
        // This goes through the view's sortByColumn, the same route a header click takes, so the
        // header's sort indicator follows too.
        window->listView2()->sortByColumn(column, order);
        ASSERT_TRUE(window->results().waitForArrangement(5000));
    }

    void filterBy(const RowFilter& filter)
    {
        // The filter is set on the model directly, which skips the filter bar's wait for typing to
        // pause.
        window->results().setFilter(filter);
        ASSERT_TRUE(window->results().waitForArrangement(5000));
    }

    // The phrases the list shows, top to bottom.
    QStringList shown()
    {
        QStringList phrases;
        // The loop runs to the model's size, which counts only the shown rows, top to bottom.
        for (int r = 0; r < window->results().size(); ++r)
            phrases << window->results().text(r, 0).mid(1);
        return phrases;
    }

    void selectRows(int first, int last)
    {
        QItemSelectionModel* selection = window->listView2()->selectionModel();
        // The selection spans columns 0 to 2 of every row from first to last, so whole rows are
        // chosen. ClearAndSelect drops whatever was selected before.
        selection->select(QItemSelection(window->results().index(first, 0), window->results().index(last, 2)),
                          QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current index to the first row without changing the selection just
        // made.
        selection->setCurrentIndex(window->results().index(first, 0), QItemSelectionModel::NoUpdate);
    }

    QAction* menuAction(const QString& text)
    {
        // Entries are matched by their exact visible text.
        for (QAction* action : window->resultsController().commands().contextMenu()->actions())
            if (action->text() == text)
                return action;
        // A missing entry records a failure that does not stop the test, and the helper returns
        // nullptr.
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }

    testing::TempSettings settings;
    testing::ScriptedDialogs dialogs;
    testing::FakePlatform platform;
    QTemporaryDir programFolder;
    // Output files written by saves go here, apart from the program folder the window was given.
    QTemporaryDir files;
    std::unique_ptr<MainWindow> window;
    // Declared last, the tester is destroyed first, while the window that owns the model it
    // watches still exists.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ResultsViewTest, EachColumnSortsBothWaysAndWordCountKeepsTheEarlierOrderWithin)
{
    setRows(kRows);
    struct Step {
        const char* name;
        int column;
        Qt::SortOrder order;
        QStringList phrases;
    };
    // Steps run in order: "Word Count" orders equal lengths by the sort chosen before it.
    const Step steps[] = {
        {"frequency descending: most frequent first, equal counts in phrase order", kFrequencyColumn,
         Qt::DescendingOrder, {"the cat", "a b c", "z y", "a b", "b c d", "c d"}},
        {"word count ascending after frequency descending", kWordCountColumn, Qt::AscendingOrder,
         {"the cat", "z y", "a b", "c d", "a b c", "b c d"}},
        {"word count descending", kWordCountColumn, Qt::DescendingOrder,
         {"a b c", "b c d", "the cat", "z y", "a b", "c d"}},
        {"results ascending", kResultsColumn, Qt::AscendingOrder, {"a b", "a b c", "b c d", "c d", "the cat", "z y"}},
        {"results descending", kResultsColumn, Qt::DescendingOrder,
         {"z y", "the cat", "c d", "b c d", "a b c", "a b"}},
        {"word count ascending after results descending", kWordCountColumn, Qt::AscendingOrder,
         {"z y", "the cat", "c d", "a b", "b c d", "a b c"}},
        {"frequency ascending is the table order", kFrequencyColumn, Qt::AscendingOrder,
         {"a b", "b c d", "c d", "a b c", "z y", "the cat"}},
    };
    // Frequency descending gives 12, then 5 and 5 in phrase order (a b c, z y), then the three 2s.
    // Word count ascending then keeps that order within each length. The two-word rows come first
    // (the cat, z y, a b, c d), then the three-word rows (a b c, b c d).
    for (const Step& s : steps) {
        // The step's name is attached to any failure inside this iteration.
        SCOPED_TRACE(s.name);
        sortBy(s.column, s.order);
        EXPECT_EQ(shown(), s.phrases);
        // The header's indicator follows the column of each sort, including sorts made through the
        // view rather than by a click.
        EXPECT_EQ(window->listView2()->horizontalHeader()->sortIndicatorSection(), s.column);
    }
}

TEST_F(ResultsViewTest, FirstClickOnFrequencyPutsTheMostFrequentFirstAndANewRunShowsTheTableOrder)
{
    // The header needs real geometry for the mouse clicks below to land on a section.
    window->show();
    setRows(kRows);
    QHeaderView* header = window->listView2()->horizontalHeader();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), kFrequencyColumn);
    // Before any click, the indicator shows frequency ascending, which is the table order.
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    const auto clickHeader = [&](int column) {
        // The click lands in the horizontal middle of the section, at half the header's height,
        // inside the header's viewport.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        ASSERT_TRUE(window->results().waitForArrangement(5000));
    };
    // Although the indicator already reads ascending, the first click on Frequency gives
    // descending, so the most frequent phrase leads.
    clickHeader(kFrequencyColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(shown().first(), QStringLiteral("the cat"));

    // A first click on another header sorts from the smallest phrase or length; back on
    // "Frequency", from the most frequent phrase.
    clickHeader(kResultsColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(shown().first(), QStringLiteral("a b"));
    clickHeader(kWordCountColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // Word count ascending follows the previous alphabetical order: a b, c d, the cat, z y, then a
    // b c, b c d. So "b c d" ends the list.
    EXPECT_EQ(shown().last(), QStringLiteral("b c d"));
    clickHeader(kFrequencyColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(shown().first(), QStringLiteral("the cat"));

    // A new set of rows puts the indicator back on frequency ascending, whatever the user chose
    // before.
    setRows(kRows);  // as a new run does
    EXPECT_EQ(header->sortIndicatorSection(), kFrequencyColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(shown().last(), QStringLiteral("the cat"));
}

TEST_F(ResultsViewTest, FiltersAloneAndTogether)
{
    // The rows share "cat" inside longer words ("concatenate", "category") so that whole-word
    // matching can be told apart from plain text matching.
    const std::vector<Row> rows = {
        {"cat sat", 2, 2}, {"concatenate this", 2, 2}, {"the category", 2, 3},
        {"the cat sat", 3, 4}, {"dog ran", 2, 6}, {"the cat", 2, 9},
    };
    setRows(rows);
    struct Case {
        const char* name;
        RowFilter filter;
        QStringList phrases;
    };
    // As the cases use it, a RowFilter is: text, whole words, regular expression, minimum
    // frequency, word count. A zero means no limit. Plain text matches in any case: "CAT S" finds
    // "cat sat". In the all-together case, "the" as a whole word with frequency at least 3 and two
    // words keeps "the category" (3, 2) and "the cat" (9, 2). It drops "the cat sat", which has
    // three words.
    const Case cases[] = {
        {"text anywhere in the phrase", {"cat", false, false, 0, 0},
         {"cat sat", "concatenate this", "the category", "the cat sat", "the cat"}},
        {"text in capitals", {"CAT S", false, false, 0, 0}, {"cat sat", "the cat sat"}},
        {"whole words", {"cat", true, false, 0, 0}, {"cat sat", "the cat sat", "the cat"}},
        {"whole words over a space", {"the cat", true, false, 0, 0}, {"the cat sat", "the cat"}},
        {"regular expression", {"^the ca", false, true, 0, 0}, {"the category", "the cat sat", "the cat"}},
        {"regular expression as whole words", {"ca.", true, true, 0, 0}, {"cat sat", "the cat sat", "the cat"}},
        {"minimum frequency", {"", false, false, 4, 0}, {"the cat sat", "dog ran", "the cat"}},
        {"word count", {"", false, false, 0, 3}, {"the cat sat"}},
        {"all together", {"the", true, false, 3, 2}, {"the category", "the cat"}},
        {"nothing passes", {"horse", false, false, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filterBy(c.filter);
        EXPECT_EQ(shown(), c.phrases);
        // While a filter is active, the status line counts shown rows against all six.
        EXPECT_EQ(window->statusText(), QStringLiteral("%1 of 6 rows").arg(c.phrases.size()));
    }
    // Under a sort the filtered rows keep its order.
    filterBy({"cat", true, false, 0, 0});
    // The filter is set first and the sort second, to show that a later sort reorders only the
    // rows that pass. Those are cat sat (2), the cat sat (4) and the cat (9), so descending gives
    // the reverse.
    sortBy(kFrequencyColumn, Qt::DescendingOrder);
    EXPECT_EQ(shown(), (QStringList{"the cat", "the cat sat", "cat sat"}));
    filterBy({});
    // An empty filter switches the status line back to the unfiltered wording.
    EXPECT_EQ(window->statusText(), QStringLiteral("6 result rows"));
}

TEST_F(ResultsViewTest, FilterBarAppliesAfterTypingAndShowsABadExpressionInTheField)
{
    setRows(kRows);
    FilterBar* bar = window->resultsController().filterBar();
    // The entries are All plus the two word counts, 2 and 3, found in kRows.
    EXPECT_EQ(bar->wordCountBox()->count(), 3);  // All, 2, 3
    EXPECT_EQ(bar->wordCountBox()->itemText(2), QStringLiteral("3"));

    // Ctrl+F goes to the text field from anywhere in the window.
    window->show();
    window->activateWindow();
    // Keyboard focus checks need an active window, so the test waits for activation before sending
    // keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->listView2()->setFocus();
    // The shortcut is sent to the list view, yet focus moves to the filter bar's text field.
    QTest::keyClick(window->listView2(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar->textField()->hasFocus());

    QTest::keyClicks(bar->textField(), QStringLiteral("a b"));
    EXPECT_EQ(window->results().size(), 6);  // not yet: the user may still be typing
    // Waiting 400 ms lets the typing pause pass, after which the filter is applied. "a b" then
    // matches "a b" and "a b c" as plain text.
    QTest::qWait(400);
    ASSERT_TRUE(window->results().waitForArrangement(5000));
    EXPECT_EQ(shown(), (QStringList{"a b", "a b c"}));

    // Index 2 is "3". A change in the combo box is applied without the typing wait, so only the
    // arrangement is awaited.
    bar->wordCountBox()->setCurrentIndex(2);  // 3 words
    ASSERT_TRUE(window->results().waitForArrangement(5000));
    EXPECT_EQ(shown(), QStringList{"a b c"});

    bar->regexBox()->setChecked(true);
    // With regular expressions on, "(a" does not compile.
    bar->textField()->setText(QStringLiteral("(a"));
    QTest::qWait(400);
    EXPECT_FALSE(bar->problem().isEmpty());
    EXPECT_TRUE(bar->textField()->toolTip().startsWith(QStringLiteral("Not a valid regular expression: ")));
    // The bad expression is reported in the field itself, through its tooltip and a style sheet,
    // and no dialog opens.
    EXPECT_FALSE(bar->textField()->styleSheet().isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(shown(), QStringList{"a b c"});  // the last valid filter stays

    // A valid expression clears the problem text and the field's style. The word count of 3 still
    // applies, so only "a b c" shows until the box goes back to All.
    bar->textField()->setText(QStringLiteral("^(a|z)"));
    QTest::qWait(400);
    ASSERT_TRUE(window->results().waitForArrangement(5000));
    EXPECT_TRUE(bar->problem().isEmpty());
    EXPECT_TRUE(bar->textField()->styleSheet().isEmpty());
    bar->wordCountBox()->setCurrentIndex(0);
    ASSERT_TRUE(window->results().waitForArrangement(5000));
    // With All selected, "^(a|z)" keeps every phrase that starts with a or z.
    EXPECT_EQ(shown(), (QStringList{"a b", "a b c", "z y"}));
}

TEST_F(ResultsViewTest, SpaceAndTheContextMenuTickManyRows)
{
    window->show();
    setRows(kRows);
    QTableView* view = window->listView2();
    // Extended selection is what lets Shift+Down below grow the selection.
    ASSERT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    QStringList entries;
    // Separators are skipped, so only the four named commands are compared.
    for (QAction* action : window->resultsController().commands().contextMenu()->actions())
        if (!action->isSeparator())
            entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Tick Selected Rows", "Untick Selected Rows", "Tick All Shown Rows", "Untick All Rows"}));

    auto ticked = [&] {
        QList<int> rows;
        for (int r = 0; r < window->results().size(); ++r)
            if (window->results().isChecked(r))
                rows << r;
        return rows;
    };
    view->setFocus();
    view->setCurrentIndex(window->results().index(1, 0));
    // The current row starts at row 1, and two Shift+Down presses select rows 1 to 3.
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    // Space ticks every selected row, not only the current one.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(ticked(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(window->statusText(), QStringLiteral("6 result rows, 3 ticked"));
    QTest::keyClick(view, Qt::Key_Space);  // the current row was ticked: all untick
    EXPECT_EQ(ticked(), QList<int>{});

    // Ctrl+A selects all six rows for the menu command.
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    menuAction(QStringLiteral("Tick Selected Rows"))->trigger();
    EXPECT_EQ(ticked().size(), 6);
    // Unticking rows 4 and 5 leaves rows 0 to 3 ticked.
    selectRows(4, 5);
    menuAction(QStringLiteral("Untick Selected Rows"))->trigger();
    EXPECT_EQ(ticked(), (QList<int>{0, 1, 2, 3}));
    menuAction(QStringLiteral("Untick All Rows"))->trigger();
    EXPECT_EQ(ticked(), QList<int>{});

    // Under a filter: only the shown rows are ticked; ticks stay with their rows.
    filterBy({"", false, false, 5, 0});
    menuAction(QStringLiteral("Tick All Shown Rows"))->trigger();
    EXPECT_EQ(window->statusText(), QStringLiteral("3 of 6 rows, 3 ticked"));
    filterBy({});
    // With the filter cleared, the ticks from "Tick All Shown Rows" sit on exactly the rows that
    // were shown, and no others.
    EXPECT_EQ(ticked(), (QList<int>{3, 4, 5}));
    sortBy(kResultsColumn, Qt::AscendingOrder);  // a b, a b c, b c d, c d, the cat, z y
    // After sorting by phrase, a b c moves to row 1, the cat to row 4 and z y to row 5. Their
    // ticks move with them.
    EXPECT_EQ(ticked(), (QList<int>{1, 4, 5}));

    // "Untick All Rows" unticks the hidden rows too.
    filterBy({"a", false, false, 0, 0});
    menuAction(QStringLiteral("Untick All Rows"))->trigger();
    filterBy({});
    EXPECT_EQ(ticked(), QList<int>{});
    EXPECT_EQ(window->statusText(), QStringLiteral("6 result rows"));
}

TEST_F(ResultsViewTest, OutputsTakeTheShownRowsInTheShownOrder)
{
    setRows(kRows);
    // The ticks are set in table order, before the filter and sort below.
    for (int r : {0, 3, 4, 5})  // a b, a b c, z y, the cat
        window->results().setChecked(r, true);
    // Word count 2 hides a b c. The shown rows are then, by frequency descending: the cat (12), z
    // y (5), a b (2), c d (2).
    filterBy({"", false, false, 0, 2});
    sortBy(kFrequencyColumn, Qt::DescendingOrder);
    ASSERT_EQ(shown(), (QStringList{"the cat", "z y", "a b", "c d"}));

    const QString path = files.filePath(QStringLiteral("shown.txt"));
    dialogs.saveResults.push_back(path);
    // The save writes every shown row, unticked c d included, each with a leading space and a CRLF
    // ending.
    window->pushButton(6)->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(" the cat\r\n z y\r\n a b\r\n c d\r\n"));

    // The copy takes only the ticked shown rows: the cat, z y and a b. Hidden a b c and unticked c
    // d are left out.
    window->pushButton(8)->click();
    // Padded to the widest cell of the shown rows.
    EXPECT_EQ(platform.memoryClipboard.text, QStringLiteral(" the cat\t2\t12\r\n z y    \t2\t5\r\n a b    \t2\t2\r\n"));

    output::testing::RecordingSpreadsheet sheet;
    // The export builds its own spreadsheet object. Forwarding to the recording the test keeps
    // lets the cells be read after the export ends.
    platform.makeSpreadsheet = [&] { return std::make_unique<output::testing::ForwardingSpreadsheet>(sheet); };
    window->pushButton(2)->click();
    std::map<std::pair<int, int>, QString> rowsOfSheet;
    // Only column 1 from the second row down is compared, so the first row of the sheet is left
    // out.
    for (const auto& [at, text] : sheet.cells())
        if (at.first > 1 && at.second == 1)
            rowsOfSheet[at] = text;
    const std::map<std::pair<int, int>, QString> expected = {
        {{2, 1}, " the cat"}, {{3, 1}, " z y"}, {{4, 1}, " a b"}};
    EXPECT_EQ(rowsOfSheet, expected);
}

// A sort that becomes ready while an output works waits for it, so one file never mixes two orders.
TEST_F(ResultsViewTest, ASortReadyDuringAnOutputWaitsUntilItEnds)
{
    setRows(kRows);
    const QString path = files.filePath(QStringLiteral("held.txt"));
    // An existing file at the chosen path makes the save ask whether to overwrite. The queued Yes
    // answers that question.
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    dialogs.saveResults.push_back(path);
    dialogs.answers.push_back(Answer::Yes);
    bool sortedMeanwhile = false;
    // This callback runs while the question is open, so the sort is requested during the save.
    dialogs.onMessage = [&](const testing::ShownBox&) {
        // The overwrite question is open: the save has begun.
        window->listView2()->sortByColumn(kResultsColumn, Qt::DescendingOrder);
        QTest::qWait(300);  // long enough for the worker to finish six rows
        // This records whether the sorted order reached the list while the save was still in
        // progress.
        sortedMeanwhile = shown().first() == QStringLiteral("z y");
    };
    window->pushButton(6)->click();
    EXPECT_FALSE(sortedMeanwhile);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file holds the table order that was in place when the save began.
    EXPECT_EQ(saved.readAll(), QByteArray(" a b\r\n b c d\r\n c d\r\n a b c\r\n z y\r\n the cat\r\n"));
    EXPECT_EQ(shown().first(), QStringLiteral("z y"));  // shown once the save is done
}

// A row removed while a sort is being worked out never comes back when the sort arrives.
TEST_F(ResultsViewTest, ARowRemovedWhileSortingStaysRemoved)
{
    engine::PhraseRows rows;
    // The large row count keeps the sort running long enough for a removal to happen first.
    // Frequencies rise in threes: i = 0, 1 and 2 all get 2. The table order is therefore phrase 0,
    // phrase 1, phrase 2, and so on.
    for (int i = 0; i < 300'000; ++i)
        rows.append("phrase " + std::to_string(i), 2, 2 + static_cast<std::uint64_t>(i / 3));
    // No wait here: the sort below is requested while the rows may still be settling.
    window->results().setRows(std::move(rows));
    // Ticks "phrase 1", row 1 in table order.
    window->results().setChecked(1, true);
    window->listView2()->sortByColumn(kResultsColumn, Qt::AscendingOrder);
    // The status line says that work goes on until the new order shows.
    EXPECT_EQ(window->statusText(), QStringLiteral("Sorting and filtering 300000 rows..."));
    EXPECT_TRUE(window->runStatus().progressBar()->isVisibleTo(window.get()));
    // The new order has not arrived yet, so row 0 is still " phrase 0" from the table order.
    const QString removed = window->results().text(0, 0);
    window->listView2()->selectRow(0);
    window->resultsController().removeSelectedRow();
    // The removal shows at once in the total, before the sort finishes.
    EXPECT_EQ(window->results().totalSize(), 299'999);
    // The wait is longer here because of the row count.
    ASSERT_TRUE(window->results().waitForArrangement(20000));
    EXPECT_EQ(window->results().size(), 299'999);
    // In text order, "phrase 0" would come first. With it gone, "phrase 1" leads and keeps its
    // tick.
    EXPECT_EQ(window->results().text(0, 0), QStringLiteral(" phrase 1"));
    EXPECT_TRUE(window->results().isChecked(0));
    EXPECT_EQ(window->statusText(), QStringLiteral("299999 result rows, 1 ticked"));
    EXPECT_FALSE(window->runStatus().progressBar()->isVisibleTo(window.get()));
    // Every remaining row is scanned, to rule out the removed phrase coming back anywhere in the
    // sorted result.
    for (int r = 0; r < window->results().size(); ++r)
        ASSERT_NE(window->results().text(r, 0), removed);
    // Back in table order, still without it.
    window->listView2()->sortByColumn(kFrequencyColumn, Qt::AscendingOrder);
    ASSERT_TRUE(window->results().waitForArrangement(20000));
    EXPECT_EQ(window->results().size(), 299'999);
    EXPECT_EQ(window->results().text(0, 0), QStringLiteral(" phrase 1"));
}

// Issue 17: a phrase that begins with U+FEFF lost it in the window, so it looked like a second
// copy of another row and a filter for it found nothing. Only a file's own byte-order mark is
// dropped, when the file is read; every character of a phrase reaches every output.
TEST_F(ResultsViewTest, APhraseBeginningWithFeffKeepsItInTheListTheFilterAndEveryOutput)
{
    const QString marked = QChar(0xFEFF) + QStringLiteral("unicode, inc.");
    const QByteArray markedBytes = marked.toUtf8();
    // U+FEFF encodes in UTF-8 as EF BB BF, the same bytes as a file's byte-order mark. This is the
    // case the test is built around.
    ASSERT_TRUE(markedBytes.startsWith("\xEF\xBB\xBF"));
    // The two phrases differ only by the mark. Frequencies 4 and 5 put the marked one first in
    // table order.
    setRows({{markedBytes.constData(), 2, 4}, {"unicode, inc.", 2, 5}});
    window->results().setChecked(0, true);
    EXPECT_EQ(window->results().text(0, 0), u' ' + marked);
    // Both the model's text and its display role keep the mark after the leading space.
    EXPECT_EQ(window->results().data(window->results().index(0, 0), Qt::DisplayRole).toString(), u' ' + marked);

    struct FilterCase {
        const char* name;
        RowFilter filter;
        QStringList phrases;
    };
    const FilterCase filters[] = {
        {"regular expression for the mark", {QStringLiteral("^\\x{feff}"), false, true, 0, 0}, {marked}},
        {"plain text holding the mark", {QString(QChar(0xFEFF)), false, false, 0, 0}, {marked}},
        {"whole words starting with the mark", {marked, true, false, 0, 0}, {marked}},
    };
    for (const FilterCase& c : filters) {
        SCOPED_TRACE(c.name);
        filterBy(c.filter);
        EXPECT_EQ(shown(), c.phrases);
    }
    filterBy({});

    // The save dialog's types: 0 text, 1 tab-separated, 2 comma-separated.
    struct SaveCase {
        const char* name;
        int type;
        const char* fileName;
        QByteArray bytes;
    };
    const SaveCase saves[] = {
        {"text", 0, "marked.txt", " " + markedBytes + "\r\n unicode, inc.\r\n"},
        {"tab-separated", 1, "marked.tsv", "phrase\twords\tfrequency\n" + markedBytes + "\t2\t4\nunicode, inc.\t2\t5\n"},
        {"comma-separated", 2, "marked.csv",
         "phrase,words,frequency\r\n\"" + markedBytes + "\",2,4\r\n\"unicode, inc.\",2,5\r\n"},
    };
    for (const SaveCase& c : saves) {
        SCOPED_TRACE(c.name);
        const QString path = files.filePath(QString::fromLatin1(c.fileName));
        dialogs.saveResults.push_back(path);
        dialogs.saveTypes.push_back(c.type);
        // Save paths and file types are queued before each click, since the scripted dialogs
        // answer from those queues.
        window->pushButton(6)->click();
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), c.bytes);
    }

    window->pushButton(8)->click();
    // Only row 0 is ticked, so the clipboard holds the marked row alone.
    EXPECT_EQ(platform.memoryClipboard.text, u' ' + marked + QStringLiteral("\t2\t4\r\n"));

    output::testing::RecordingSpreadsheet sheet;
    platform.makeSpreadsheet = [&] { return std::make_unique<output::testing::ForwardingSpreadsheet>(sheet); };
    window->pushButton(2)->click();
    // The marked phrase keeps its mark in the spreadsheet cell too.
    EXPECT_EQ(sheet.cells().at({2, 1}), u' ' + marked);
}

// Issue 17: with every ticked row hidden by the filter, the status line still read "3 ticked"
// and Copy said the results were copied while the clipboard was left empty.
TEST_F(ResultsViewTest, TicksHiddenByTheFilterAreToldApartAndOutputsSaySoInsteadOfWorking)
{
    setRows(kRows);  // a b, b c d, c d, a b c, z y, the cat
    // This ticks a b, a b c and the cat.
    for (int r : {0, 3, 5})
        window->results().setChecked(r, true);
    int spreadsheets = 0;
    // The factory counts how many spreadsheets each export makes, so an export that stops early
    // shows as zero.
    platform.makeSpreadsheet = [&] {
        ++spreadsheets;
        return std::make_unique<output::testing::RecordingSpreadsheet>();
    };
    struct Case {
        const char* name;
        RowFilter filter;
        QString status;
        QString clipboard;  // after Copy; "held" stays when nothing is copied
        QString copyMessage;
        int spreadsheets;   // made by the export
    };
    const QString copied = output::copiedMessage();
    // "a b" as plain text shows a b and a b c, both ticked, so 2 of the 3 ticks are shown. The
    // copy pads to " a b c", the widest shown ticked cell. "z y" shows only an unticked row, so
    // nothing is copied, the clipboard keeps "held" and a message reports the 3 hidden ticks
    // instead.
    const Case cases[] = {
        {"every ticked row shown", {}, "6 result rows, 3 ticked", " a b    \t2\t2\r\n a b c  \t3\t5\r\n the cat\t2\t12\r\n",
         copied, 1},
        {"some hidden", {"a b", false, false, 0, 0}, "2 of 6 rows, 3 ticked, 2 of them shown",
         " a b  \t2\t2\r\n a b c\t3\t5\r\n", copied, 1},
        {"all hidden", {"z y", false, false, 0, 0}, "1 of 6 rows, 3 ticked, 0 of them shown", "held",
         output::tickedRowsHiddenMessage(3, output::nothingCopiedOutcome()), 0},
        {"all hidden, no row shown", {"horse", false, false, 0, 0}, "0 of 6 rows, 3 ticked, 0 of them shown", "held",
         output::tickedRowsHiddenMessage(3, output::nothingCopiedOutcome()), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filterBy(c.filter);
        EXPECT_EQ(window->statusText(), c.status);

        // Earlier dialogs are cleared, so each output is checked for its own message alone.
        dialogs.shown.clear();
        platform.memoryClipboard.text = QStringLiteral("held");
        window->pushButton(8)->click();
        EXPECT_EQ(platform.memoryClipboard.text, c.clipboard);
        EXPECT_EQ(dialogs.messageTexts(), QStringList{c.copyMessage});

        dialogs.shown.clear();
        spreadsheets = 0;
        window->pushButton(2)->click();
        EXPECT_EQ(spreadsheets, c.spreadsheets);
        EXPECT_EQ(dialogs.messageTexts(),
                  c.spreadsheets ? QStringList{} : QStringList{output::tickedRowsHiddenMessage(3, output::noWorkbookOutcome())});
    }
    // A tick while filtered counts among the shown ones; unticking all clears both.
    filterBy({"z y", false, false, 0, 0});
    // Row 0 is the first shown row, z y under this filter, so the tick counts as shown.
    window->results().setChecked(0, true);
    EXPECT_EQ(window->statusText(), QStringLiteral("1 of 6 rows, 4 ticked, 1 of them shown"));
    window->resultsController().commands().untickAll();
    // With no ticks left, the tick part drops out of the status line entirely.
    EXPECT_EQ(window->statusText(), QStringLiteral("1 of 6 rows"));
}

}  // namespace
}  // namespace tallyweave::app
