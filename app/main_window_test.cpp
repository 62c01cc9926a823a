/*
 * Drives MainWindow through its public accessors, using the WindowTest fixture's scripted dialogs,
 * temporary settings and fake platform. Most tests build a window with start(), work its controls
 * with QTest key and mouse events or direct controller calls, and then check three things: the
 * settings written back, the messages gathered in dialogs.shown, and the lists, cursor and
 * geometry. The settings outlive a window, so a second start() in the same test reads what the
 * first window left behind. The free-function tests check the status-line text helpers directly
 * against tables of cases.
 */
#include "app/main_window.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/input_list_commands.h"
#include "app/input_list_controller.h"
#include "app/list_size.h"
#include "app/result_table_model.h"
#include "app/results_controller.h"
#include "app/run_status.h"
#include "filelist/input_file_list.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"
#include "app/testing/window_test.h"

namespace tallyweave::app {
namespace {

using testing::TempSettings;

// Adds one helper that reads the phrase-length boxes back as the lengths they stand for.
class MainWindowTest : public testing::WindowTest {
protected:
    // Box i stands for phrase length i + 2, so box 0 is length 2 and box 5 is length 7. Only fully
    // Checked boxes are listed; a PartiallyChecked box is left out, and the leading-number test
    // relies on that.
    std::vector<int> tickedLengths(MainWindow& window)
    {
        std::vector<int> ticked;
        for (int i = 0; i < kLengthBoxes; ++i)
            if (window.check1(i)->checkState() == Qt::Checked)
                ticked.push_back(i + 2);
        return ticked;
    }

};

// With nothing stored, the start counts as the first one. Loads becomes 1 and lengths 7 and 8
// (boxes 5 and 6) are ticked and saved as Phrases5 and Phrases6. Text1 is stored even though it is
// empty, Phrases0 is not written and no message appears.
TEST_F(MainWindowTest, FirstStartTicksSevenAndEightAndCountsTheStart)
{
    auto window = start();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tallyweave"));
    EXPECT_EQ(window->applicationTitle(), QStringLiteral("Tallyweave"));
    EXPECT_EQ(settings.readBack(QStringLiteral("Loads")), QStringLiteral("1"));
    EXPECT_EQ(tickedLengths(*window), (std::vector<int>{7, 8}));
    EXPECT_EQ(window->text1()->text(), QString());
    EXPECT_EQ(settings.readBack(QStringLiteral("Phrases5")), QStringLiteral("1"));
    EXPECT_EQ(settings.readBack(QStringLiteral("Phrases6")), QStringLiteral("1"));
    EXPECT_TRUE(settings.hasKey(QStringLiteral("Text1")));
    EXPECT_FALSE(settings.hasKey(QStringLiteral("Phrases0")));
    // Header texts are compared exactly, including the leading blank of the second column.
    EXPECT_EQ(window->listView2()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral(" Word Count"));
    EXPECT_TRUE(dialogs.shown.empty());
}

// The inner block destroys the first window before the second start, so the second window reads
// only what the first one wrote to the shared settings.
TEST_F(MainWindowTest, SecondStartRestoresWhatTheUserLeft)
{
    {
        auto window = start();
        // Each click toggles its box: check1(1) is length 3, which was off, and check1(5) is
        // length 7, which was on. That leaves lengths 3 and 8 ticked.
        window->check1(1)->click();  // length 3 on
        window->check1(5)->click();  // length 7 off
        // Typing stores Text1 at once, before the window closes, as the next line checks.
        QTest::keyClicks(window->text1(), QStringLiteral("20, 21"));
        EXPECT_EQ(settings.readBack(QStringLiteral("Text1")), QStringLiteral("20, 21"));
    }
    auto window = start();
    // The counter goes from 1 to 2, so this start is no longer a first start and the stored box
    // states are used.
    EXPECT_EQ(settings.readBack(QStringLiteral("Loads")), QStringLiteral("2"));
    EXPECT_EQ(tickedLengths(*window), (std::vector<int>{3, 8}));
    EXPECT_EQ(settings.readBack(QStringLiteral("Phrases5")), QStringLiteral("0"));
    EXPECT_EQ(window->text1()->text(), QStringLiteral("20, 21"));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, StoredValuesThatAreNotNumbersAreReportedAndTheStartGoesOn)
{
    // Loads is not a number; Phrases0 is set so that its being ignored shows in the ticked
    // lengths.
    settings.store().write(QStringLiteral("Loads"), QStringLiteral("many"));
    settings.store().write(QStringLiteral("Phrases0"), QStringLiteral("1"));
    auto window = start();
    // Step 114 fails, then the first-start test of step 144: the start goes on as a first start.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    // Each message names the Form_Load step that failed and is followed by two carriage returns.
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("Form1.Form_Load at line 114\r\r")));
    EXPECT_TRUE(dialogs.shown[1].text.contains(QStringLiteral("Form1.Form_Load at line 144\r\r")));
    // A failed read leaves the stored value as it was; the first-start branch does not overwrite
    // it.
    EXPECT_EQ(settings.readBack(QStringLiteral("Loads")), QStringLiteral("many"));
    EXPECT_EQ(tickedLengths(*window), (std::vector<int>{7, 8}));
}

// Loads is 4, so the stored states are read. Each value counts by its leading number. "1abc" ticks
// length 2 and " 1" ticks length 6, its leading blank skipped. "2" makes box 1 partial, "x" leaves
// length 5 unticked without a message, and "7" raises the single message. Boxes 5 and 6 have no
// stored value and stay unticked.
TEST_F(MainWindowTest, RestoresBoxStatesByTheirLeadingNumber)
{
    settings.store().write(QStringLiteral("Loads"), QStringLiteral("4"));
    settings.store().write(QStringLiteral("Phrases0"), QStringLiteral("1abc"));
    settings.store().write(QStringLiteral("Phrases1"), QStringLiteral("2"));
    settings.store().write(QStringLiteral("Phrases2"), QStringLiteral("7"));
    settings.store().write(QStringLiteral("Phrases3"), QStringLiteral("x"));
    settings.store().write(QStringLiteral("Phrases4"), QStringLiteral(" 1"));
    auto window = start();
    EXPECT_EQ(tickedLengths(*window), (std::vector<int>{2, 6}));
    EXPECT_EQ(window->check1(1)->checkState(), Qt::PartiallyChecked);
    ASSERT_EQ(dialogs.shown.size(), 1u);  // only the value 7 is not a box state
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("Form_Load at line 154")));
}

// Issue 9: a stored number too small for a double was read as too large.
TEST_F(MainWindowTest, StoredNumbersTooSmallForADoubleReadAsZero)
{
    // This is "0." followed by 400 zeros and a 1, a value far below the smallest positive double.
    const QString tiny = QStringLiteral("0.") + QString(400, u'0') + u'1';
    struct Case {
        const char* name;
        QString loads;
        QString phrases0;
        std::vector<int> ticked;
        QString loadsAfter;
    };
    // The first two cases store the tiny value as box 0's state, which reads as 0, while Phrases1
    // "1" ticks length 3, and Loads goes from 4 to 5. In the third case Loads itself reads as 0,
    // so the start is taken as a first start: 7 and 8 are ticked and Loads becomes 1.
    const Case cases[] = {
        {"a box state", QStringLiteral("4"), QStringLiteral("1e-400"), {3}, QStringLiteral("5")},
        {"a box state written with 400 zeros", QStringLiteral("4"), tiny, {3}, QStringLiteral("5")},
        {"the start counter: a first start", QStringLiteral("1e-400"), QStringLiteral("1"), {7, 8}, QStringLiteral("1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own store and builds the window directly rather than through start(),
        // so no case sees another case's values.
        TempSettings store;
        store.store().write(QStringLiteral("Loads"), c.loads);
        store.store().write(QStringLiteral("Phrases0"), c.phrases0);
        store.store().write(QStringLiteral("Phrases1"), QStringLiteral("1"));
        // Messages left over from an earlier case are cleared, so each case's expectation of no
        // messages counts only its own.
        dialogs.shown.clear();
        MainWindow window(dialogs, store.store(), platform, programFolder.path());
        window.Form_Load();
        EXPECT_EQ(dialogs.messageTexts(), QStringList());
        EXPECT_EQ(tickedLengths(window), c.ticked);
        EXPECT_EQ(store.readBack(QStringLiteral("Loads")), c.loadsAfter);
    }
}

TEST_F(MainWindowTest, SkinAndHandPictureBesideTheProgramAreUsed)
{
    {
        // With no files beside the program there is no style sheet, frame1 is painted white and
        // the custom pointer falls back to the pointing hand.
        auto plain = start();
        EXPECT_TRUE(plain->styleSheet().isEmpty());
        EXPECT_EQ(plain->frame1()->palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_EQ(plain->customCursor().shape(), Qt::PointingHandCursor);
    }
    // Both files are written into the program folder that the fixture passes to every window.
    QDir(programFolder.path()).mkpath(QStringLiteral("x"));
    QFile skin(programFolder.filePath(QStringLiteral("x/o.cjs")));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write("QPushButton { color: #204060; }");
    skin.close();
    QImage hand(32, 32, QImage::Format_ARGB32);
    hand.fill(Qt::darkGreen);
    // QImage writes the picture in ICO format under the name the window looks for.
    ASSERT_TRUE(hand.save(programFolder.filePath(QStringLiteral("HAND-M.CUR")), "ICO"));

    auto skinned = start();
    // The file's text becomes the window's style sheet unchanged.
    EXPECT_EQ(skinned->styleSheet(), QStringLiteral("QPushButton { color: #204060; }"));
    EXPECT_NE(skinned->frame1()->palette().color(QPalette::Window), QColor(Qt::white));
    // The picture replaces the fallback hand, so the custom cursor becomes a bitmap cursor.
    EXPECT_EQ(skinned->customCursor().shape(), Qt::BitmapCursor);
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each help button shows exactly one message with the application title and no icon, and neither
// one touches the box states.
TEST_F(MainWindowTest, HelpButtonsShowTheirMessagesAndChangeNothing)
{
    auto window = start();
    window->pushButton(5)->click();
    window->pushButton(10)->click();
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("For your information: This software considers \"low-budget job\" to be a two word phrase."));
    EXPECT_EQ(dialogs.shown[1].text, QStringLiteral("You can list additional numbers separated by comma or space such as: 20, 21, 22, 23"));
    for (const auto& box : dialogs.shown) {
        EXPECT_EQ(box.title, QStringLiteral("Tallyweave"));
        EXPECT_EQ(box.icon, MessageIcon::None);
    }
    EXPECT_EQ(tickedLengths(*window), (std::vector<int>{7, 8}));
}

// The input list selects ranges of rows, not one row at a time.
TEST_F(MainWindowTest, InputListRemovesSelectedRangesSortsAndDropsRepeats)
{
    auto window = start();
    window->show();
    // The sizes are 1,000,000, 500,000 and 1 bytes. The list c, a, b, a, c therefore totals
    // 2,500,002 bytes, which reads as 2.5 MB.
    const QString a = writeFile(QStringLiteral("a.txt"), QByteArray(1'000'000, 'a'));
    const QString b = writeFile(QStringLiteral("b.txt"), QByteArray(500'000, 'b'));
    const QString c = writeFile(QStringLiteral("c.txt"), "c");
    auto& list = window->inputList();
    QTableView* view = window->listView1();
    InputListCommands& commands = window->inputListController().commands();
    QStringList entries;
    for (QAction* action : commands.contextMenu()->actions())
        if (!action->isSeparator())
            entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Remove Selected Rows", "Sort By Path", "Remove Duplicate Rows"}));

    list.AppendPaths({c, a, b, a, c});
    // The status line follows the list once it settles: rows and their total size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusText() == QStringLiteral("5 files, 2.5 MB"); }, 5000))
        << window->statusText().toStdString();

    view->setFocus();
    // Row 1 (a) becomes current, Shift+Down extends the selection to row 2 (b), and Delete removes
    // both rows, leaving c, a, c.
    view->setCurrentIndex(list.index(1, 0));
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(list.paths(), (QStringList{c, a, c}));

    // Refused while the window is busy, as every editing command of the list.
    window->setPointer(PointerStyle::Hourglass);
    commands.sortByPath();
    commands.removeDuplicateRows();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(list.paths(), (QStringList{c, a, c}));
    window->setPointer(PointerStyle::Default);

    // Both files sit in the same folder, so a.txt sorts before c.txt. Removing repeats then keeps
    // one c.
    commands.sortByPath();
    EXPECT_EQ(list.paths(), (QStringList{a, c, c}));
    commands.removeDuplicateRows();
    EXPECT_EQ(list.paths(), (QStringList{a, c}));
    // The total is now 1,000,001 bytes, which reads as 1.0 MB.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->statusText() == QStringLiteral("2 files, 1.0 MB"); }, 5000))
        << window->statusText().toStdString();

    // A double-click removes every selected row.
    list.AppendPath(b);
    // Appending b gives a, c, b. Rows 0 and 1 are selected, and the double-click on row 2 removes
    // those selected rows, leaving only b.
    view->selectionModel()->select(QItemSelection(list.index(0, 0), list.index(1, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(list.index(2, 0)).center());
    EXPECT_EQ(list.paths(), QStringList{b});
    EXPECT_TRUE(dialogs.shown.empty());
}

// A user who enlarges the small window keeps its size at the next start.
TEST_F(MainWindowTest, RemembersItsSizeAfterTheUserStopsResizing)
{
    QSize enlarged;
    {
        auto window = start();
        window->show();
        const QSize first = window->size();
        // This is the client area at the described size, before any resize.
        EXPECT_EQ(window->centralWidget()->size(), QSize(536, 565));
        // After 700 ms with no change, nothing is stored: the geometry is written only after the
        // size changes.
        QTest::qWait(700);
        EXPECT_FALSE(settings.store().contains(QStringLiteral("WindowGeometry")));  // nothing changed yet
        // The size is still not stored right after the resize. It must appear within 3 s once the
        // resizing stops.
        window->resize(first.width() + 120, first.height() + 80);
        EXPECT_FALSE(settings.store().contains(QStringLiteral("WindowGeometry")));  // still resizing
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings.store().contains(QStringLiteral("WindowGeometry")); }, 3000));
        enlarged = window->size();
    }
    auto again = start();
    again->show();
    // The next window opens at the size that was stored, not the described one.
    EXPECT_EQ(again->size(), enlarged);
}

// Issue 17: a list of small files read "0.0 MB" on the status line.
TEST(ListSizeText, SmallSizesReadInBytesOrKilobytes)
{
    struct Case {
        const char* name;
        int files;
        qulonglong bytes;
        QString text;
    };
    // Sizes below 1000 bytes are given in bytes, with the singular "file" and "byte" for one. From
    // 1000 bytes they are given in KB with one decimal. 999,949 bytes reads as 999.9 KB, but
    // 999,950 would round to 1000.0 KB and is expected as 1.0 MB instead.
    const Case cases[] = {
        {"nothing", 0, 0, QStringLiteral("0 files, 0 bytes")},
        {"one byte", 1, 1, QStringLiteral("1 file, 1 byte")},
        {"below a kilobyte", 2, 999, QStringLiteral("2 files, 999 bytes")},
        {"a kilobyte", 1, 1000, QStringLiteral("1 file, 1.0 KB")},
        {"kilobytes", 3, 12'345, QStringLiteral("3 files, 12.3 KB")},
        {"just below a megabyte", 1, 999'949, QStringLiteral("1 file, 999.9 KB")},
        {"rounds up to a megabyte", 1, 999'950, QStringLiteral("1 file, 1.0 MB")},
        {"megabytes", 5, 2'500'000, QStringLiteral("5 files, 2.5 MB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listSizeText(c.files, c.bytes), c.text);
    }
}

TEST(RunStatusText, NamesThePhaseWithItsProgress)
{
    using engine::CountPhase;
    struct Case {
        const char* name;
        RunProgress progress;
        double secondsLeft;
        QString text;
    };
    // RunProgress holds the phase as an int, so each enum value is cast.
    const auto phase = [](CountPhase p) { return static_cast<int>(p); };
    // Judging by the expected texts, the braces give files read, files in all, bytes read, bytes
    // in all, the phase, times written to disk, and then the phase's part done and its whole. A
    // secondsLeft of -1 means no estimate. Estimates round up: 4.2 reads as 5 s and 125 as 2 min 5
    // s. Percentages are cut, not rounded: 999 of 1000 reads as 99 % and 1 of 3 as 33 %.
    const Case cases[] = {
        {"reading, size not yet known", {0, 4, 0, 0, phase(CountPhase::Reading), 0}, -1,
         QStringLiteral("Reading files: 0 of 4 (0.0 MB)")},
        {"reading with the total and an estimate", {1, 4, 1'500'000, 6'000'000, phase(CountPhase::Reading), 0}, 4.2,
         QStringLiteral("Reading files: 1 of 4 (1.5 of 6.0 MB), about 5 s left")},
        {"a long estimate", {1, 4, 1'000'000, 9'000'000, phase(CountPhase::Reading), 2}, 125,
         QStringLiteral("Reading files: 1 of 4 (1.0 of 9.0 MB), tally written to disk 2 times, about 2 min 5 s left")},
        {"every file read", {4, 4, 6'000'000, 6'000'000, phase(CountPhase::Reading), 0}, -1,
         QStringLiteral("Counting the phrases")},
        {"counting, work not yet known", {4, 4, 6, 6, phase(CountPhase::Counting), 0, 0, 0}, -1,
         QStringLiteral("Counting the phrases")},
        {"counting with its part done", {4, 4, 6, 6, phase(CountPhase::Counting), 0, 420, 1000}, 3.2,
         QStringLiteral("Counting the phrases: 42 %, about 4 s left")},
        {"spilling", {2, 4, 1, 2, phase(CountPhase::Spilling), 0}, -1,
         QStringLiteral("Writing the tally to disk (1 times so far)")},
        {"spilling with its part done", {2, 4, 1, 2, phase(CountPhase::Spilling), 1, 5, 10}, -1,
         QStringLiteral("Writing the tally to disk (2 times so far): 50 %")},
        {"merging", {4, 4, 2, 2, phase(CountPhase::Merging), 3}, -1,
         QStringLiteral("Merging the tally written to disk (3 times)")},
        {"merging with its part done", {4, 4, 2, 2, phase(CountPhase::Merging), 3, 1, 3}, 70,
         QStringLiteral("Merging the tally written to disk (3 times): 33 %, about 1 min 10 s left")},
        {"ordering", {4, 4, 2, 2, phase(CountPhase::Ordering), 0}, -1, QStringLiteral("Ordering the rows")},
        {"ordering with its part done", {4, 4, 2, 2, phase(CountPhase::Ordering), 0, 999, 1000}, -1,
         QStringLiteral("Ordering the rows: 99 %")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runPhaseText(c.progress, c.secondsLeft), c.text);
    }
    // The estimate covers the work after the reading too, at the pace of the last run.
    const RunProgress quarterRead{1, 4, 250, 1000, phase(CountPhase::Reading), 0};
    // A quarter of the bytes read in 2 s leaves 6 s of reading. With the last-run figure 0.5 the
    // estimate grows by 4 s, which is half of the 8 s the whole reading takes.
    EXPECT_DOUBLE_EQ(runSecondsLeft(quarterRead, 2000, 2000, 0.0), 6.0);
    EXPECT_DOUBLE_EQ(runSecondsLeft(quarterRead, 2000, 2000, 0.5), 10.0);
    EXPECT_LT(runSecondsLeft(quarterRead, 500, 500, 0.5), 0);  // too early to tell
    const RunProgress fifthCounted{4, 4, 1000, 1000, phase(CountPhase::Counting), 0, 200, 1000};
    // A fifth of the counting done gives 12 s, four times the 3000 ms passed in the test's
    // arguments.
    EXPECT_DOUBLE_EQ(runSecondsLeft(fifthCounted, 9000, 3000, 0.5), 12.0);
    // Ordering without a part done gives no estimate.
    EXPECT_LT(runSecondsLeft({4, 4, 1000, 1000, phase(CountPhase::Ordering), 0}, 9000, 3000, 0.5), 0);
    EXPECT_EQ(rowCountText(1, 1, false, 0, 0), QStringLiteral("1 result row"));
    // When filtered, the count shows how many rows are visible out of all rows, plus how many are
    // ticked. A third figure is added only when some ticked rows are hidden.
    EXPECT_EQ(rowCountText(5, 20, true, 3, 3), QStringLiteral("5 of 20 rows, 3 ticked"));
    EXPECT_EQ(rowCountText(0, 300, true, 254, 0), QStringLiteral("0 of 300 rows, 254 ticked, 0 of them shown"));
    // durationText takes milliseconds and drops the part below a second.
    EXPECT_EQ(durationText(65'400), QStringLiteral("1 min 5 s"));
}

TEST_F(MainWindowTest, ProgressBarFollowsTheBytesThenEachPhasesPart)
{
    auto window = start();
    RunStatus& status = window->runStatus();
    status.runStarted(4);
    status.runProgress({1, 4, 250, 1000, static_cast<int>(engine::CountPhase::Reading), 0});
    // While reading, the bar follows the bytes: a quarter read puts the value at a quarter of the
    // maximum.
    EXPECT_EQ(status.progressBar()->value() * 4, status.progressBar()->maximum());
    status.runProgress({4, 4, 1000, 1000, static_cast<int>(engine::CountPhase::Counting), 0, 1, 2});
    // Once the reading ends, the bar measures the current phase's own part, here one of two.
    EXPECT_EQ(status.progressBar()->value() * 2, status.progressBar()->maximum());  // the phase's own part
    status.runProgress({4, 4, 1000, 1000, static_cast<int>(engine::CountPhase::Ordering), 0});
    // With no part given, the maximum drops to 0, the range that QProgressBar shows as busy.
    EXPECT_EQ(status.progressBar()->maximum(), 0);  // busy, no measure
    status.runFinished(QStringLiteral("3 result rows"));
    EXPECT_TRUE(status.text().startsWith(QStringLiteral("3 result rows in ")));
    EXPECT_TRUE(status.progressBar()->isHidden());
}

// Removing a result row is refused under the hourglass, but button 9 empties the results anyway.
TEST_F(MainWindowTest, ResultsClearListWorksWhileBusy)
{
    auto window = start();
    window->results().setRows({{"a b", 2, 2}, {"c d", 2, 3}});
    window->setPointer(PointerStyle::Hourglass);
    window->listView2()->selectRow(0);
    window->resultsController().removeSelectedRow();
    EXPECT_EQ(window->results().size(), 2);
    window->pushButton(9)->click();
    EXPECT_EQ(window->results().size(), 0);
}

TEST_F(MainWindowTest, RemovesTheSelectedRowUnlessBusy)
{
    auto window = start();
    // The testers watch both models for the whole test and check that their change signals stay
    // consistent as rows come and go.
    QAbstractItemModelTester inputTester(&window->inputList());
    QAbstractItemModelTester resultTester(&window->results());
    auto& list = window->inputList();
    for (const char* path : {"/a", "/b", "/a", "/c"})
        list.AppendPath(QString::fromLatin1(path));
    // With nothing selected, the command leaves all four rows.
    window->inputListController().commands().removeSelectedRows();  // nothing selected
    EXPECT_EQ(list.Count(), 4);
    window->listView1()->selectRow(2);
    // Delete on row 2 removes the second "/a", so the repeated path really is dropped.
    QTest::keyClick(window->listView1(), Qt::Key_Delete);
    EXPECT_EQ(list.paths(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")}));
    window->listView1()->selectRow(0);
    QTest::mouseDClick(window->listView1()->viewport(), Qt::LeftButton, {},
                       window->listView1()->visualRect(list.index(2, 0)).center());
    EXPECT_EQ(list.Count(), 2);  // the selected row, not the one under the pointer
    EXPECT_EQ(list.PathAt(1), QStringLiteral("/b"));

    // Removing result row 1 leaves one row, and the status line switches to that count in the
    // singular.
    window->results().setRows({{"a b", 2, 2}, {"c d", 2, 3}});
    window->listView2()->selectRow(1);
    window->resultsController().removeSelectedRow();
    EXPECT_EQ(window->results().size(), 1);
    EXPECT_EQ(window->statusText(), QStringLiteral("1 result row"));
    // Button 3 empties the input list; on an already empty list it does nothing and shows no
    // message.
    window->pushButton(3)->click();
    EXPECT_EQ(list.Count(), 0);
    window->pushButton(3)->click();  // on an empty list: nothing, no message
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, PointerRulesFollowTheMouse)
{
    auto window = start();
    window->show();
    // The mouse move is sent straight to the widget, so the window's event filter sees it at (2,
    // 2) without a real pointer.
    auto moveOver = [](QWidget* widget) {
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    };
    struct Case { const char* name; QWidget* widget; PointerStyle pointer; };
    // Buttons get the custom pointer. Lists, boxes and the frame get the default one.
    const Case cases[] = {
        {"start button", window->pushButton(7), PointerStyle::Custom},
        {"input list", window->listView1()->viewport(), PointerStyle::Default},
        {"length help button", window->pushButton(10), PointerStyle::Custom},
        {"check box", window->check1(3), PointerStyle::Default},
        {"add files button", window->pushButton(1), PointerStyle::Custom},
        {"frame", window->frame1(), PointerStyle::Default},
        {"results list", window->listView2()->viewport(), PointerStyle::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moveOver(c.widget);
        EXPECT_EQ(window->pointer(), c.pointer);
    }
    // The last case ends over the results list, so the window shows the plain arrow.
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    moveOver(window->pushButton(2));
    // Over a button the custom pointer is shown, which falls back to the pointing hand because
    // there is no picture.
    EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);  // no hand picture beside the program

    // The hourglass is never replaced by these rules.
    window->setPointer(PointerStyle::Hourglass);
    for (const Case& c : cases) {
        moveOver(c.widget);
        EXPECT_EQ(window->pointer(), PointerStyle::Hourglass);
    }
    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
}

TEST_F(MainWindowTest, ControlsStandAtTheirPlacesAndListsTakeExtraHeight)
{
    auto window = start();
    window->show();
    // These are the described positions of the start button, the results list and button 9 in the
    // unchanged client area.
    EXPECT_EQ(window->centralWidget()->size(), QSize(536, 565));
    EXPECT_EQ(window->pushButton(7)->geometry(), QRect(8, 327, 520, 27));
    EXPECT_EQ(window->listView2()->geometry(), QRect(8, 361, 520, 129));
    EXPECT_EQ(window->pushButton(9)->geometry(), QRect(272, 530, 256, 27));
    EXPECT_EQ(window->listView1()->columnWidth(0), 467);
    EXPECT_EQ(window->listView2()->columnWidth(1), 113);
    // Of the 200 px added in height, each list takes half, 100 px, and button 9 moves down the
    // whole 200. Of the 100 px added in width, button 9 moves right 50 px and widens 50 px, half
    // each.
    window->resize(window->width() + 100, window->height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(window->listView1()->height(), 105 + 100);
    EXPECT_EQ(window->listView2()->height(), 129 + 100);
    EXPECT_EQ(window->pushButton(9)->geometry(), QRect(322, 730, 306, 27));
}

// Issue 17: after enlarging the window the File(s) column stayed 467 px and the Results column
// 233 px, clipping paths and phrases beside empty space. The first column of each list takes
// the width the window gains; at the described size the widths are the described ones.
TEST_F(MainWindowTest, TheFirstColumnOfEachListTakesTheWidthTheWindowGains)
{
    auto window = start();
    window->show();
    const QSize described = window->size();
    struct Case {
        const char* name;
        int extraWidth;
        int files;    // File(s) column
        int results;  // Results column
    };
    // The first column of each list grows by exactly the width the window gains. The two count
    // columns stay at 113 px, and returning to the described size restores 467 and 233.
    const Case cases[] = {
        {"the described size", 0, 467, 233},
        {"1000 px wide", 1000 - described.width(), 467 + 1000 - described.width(), 233 + 1000 - described.width()},
        {"a little wider", 40, 507, 273},
        {"back to the described size", 0, 467, 233},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(described.width() + c.extraWidth, described.height());
        QApplication::processEvents();
        EXPECT_EQ(window->listView1()->columnWidth(0), c.files);
        EXPECT_EQ(window->listView2()->columnWidth(0), c.results);
        EXPECT_EQ(window->listView2()->columnWidth(1), 113);
        EXPECT_EQ(window->listView2()->columnWidth(2), 113);
    }
    // A width the user gave the column is kept, and grows with the window.
    window->listView2()->setColumnWidth(0, 300);
    window->resize(described.width() + 100, described.height());
    QApplication::processEvents();
    EXPECT_EQ(window->listView2()->columnWidth(0), 400);
    window->resize(described);
    QApplication::processEvents();
    EXPECT_EQ(window->listView2()->columnWidth(0), 300);
}

// Issue 17: Home and End did nothing in the results list (a table, where they move between
// the columns of one row). In both lists they go to the first and last row and select it;
// Ctrl+Home and Ctrl+End move there without selecting; Shift extends the selection.
TEST_F(MainWindowTest, HomeAndEndGoToTheFirstAndLastRowOfBothLists)
{
    auto window = start();
    window->show();
    for (const char* path : {"/a", "/b", "/c", "/d", "/e"})
        window->inputList().AppendPath(QString::fromLatin1(path));
    // Both lists get five rows, so one table of cases fits both.
    window->results().setRows({{"a b", 2, 2}, {"b c", 2, 2}, {"c d", 2, 3}, {"d e", 2, 4}, {"e f", 2, 5}});
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int current;
        QList<int> selected;
    };
    const Case cases[] = {
        {"Home", Qt::Key_Home, Qt::NoModifier, 0, {0}},
        {"End", Qt::Key_End, Qt::NoModifier, 4, {4}},
        {"Ctrl+Home moves without selecting", Qt::Key_Home, Qt::ControlModifier, 0, {2}},
        {"Ctrl+End moves without selecting", Qt::Key_End, Qt::ControlModifier, 4, {2}},
        {"Shift+End selects through the last row", Qt::Key_End, Qt::ShiftModifier, 4, {2, 3, 4}},
        {"Shift+Home selects through the first row", Qt::Key_Home, Qt::ShiftModifier, 0, {0, 1, 2}},
    };
    for (QTableView* list : {window->listView1(), window->listView2()}) {
        for (const Case& c : cases) {
            // The object name tells the two lists apart in a failure message.
            SCOPED_TRACE(list->objectName().toStdString() + ": " + c.name);
            list->setFocus();
            // A click makes row 2 current and selects it alone.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
            ASSERT_EQ(list->currentIndex().row(), 2);
            QTest::keyClick(list, c.key, c.modifiers);
            EXPECT_EQ(list->currentIndex().row(), c.current);
            // The current index stays in column 0 in both lists, even in the results table.
            EXPECT_EQ(list->currentIndex().column(), 0);
            QList<int> selected;
            for (const QModelIndex& row : list->selectionModel()->selectedRows())
                selected << row.row();
            std::sort(selected.begin(), selected.end());
            EXPECT_EQ(selected, c.selected);
        }
    }
}

TEST_F(MainWindowTest, AMillionResultRowsFillAndClear)
{
    auto window = start();
    window->show();
    engine::PhraseRows rows;
    // Each row is a phrase text, then 2, then a number that grows with i, so all the rows differ.
    for (std::size_t i = 0; i < 1'000'000; ++i)
        rows.append("phrase " + std::to_string(i), 2, 2 + i);
    window->results().setRows(std::move(rows));
    // Scrolling to the end and handling events makes the view reach the last of the million rows.
    window->listView2()->scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(window->statusText(), QStringLiteral("1000000 result rows"));
    // The results text carries a leading blank, as the header texts do.
    EXPECT_EQ(window->results().text(999'999, 0), QStringLiteral(" phrase 999999"));
    // Button 9 must empty all million rows; the size check shows none are left.
    window->pushButton(9)->click();
    EXPECT_EQ(window->results().size(), 0);
}

}  // namespace
}  // namespace tallyweave::app
