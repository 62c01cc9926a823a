// The counting run, driven through the window with scripted dialogs: its messages and error
// boxes, files it cannot read, runs that fail as a whole, Stop, closing the window mid-run,
// and the guards that hold while a run works.
#include "app/run_controller.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <thread>

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/count_runner.h"
#include "app/input_list_commands.h"
#include "app/input_list_controller.h"
#include "app/main_window.h"
#include "app/result_table_model.h"
#include "app/run_status.h"
#include "filelist/input_file_list.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"
#include "app/testing/window_test.h"
#include "app/testing/window_runs.h"

namespace tallyweave::app {
namespace {

using testing::resultRows;

class RunControllerTest : public testing::WindowTest {
protected:
    // Lists 40 files of about 3 MB each: a run long enough to act on while it counts.
    void listLongRun(MainWindow& window)
    {
        QByteArray text;
        for (int i = 0; i < 400'000; ++i)
            text += "word" + QByteArray::number(i % 5000) + (i % 12 ? " " : "\n");
        for (int f = 0; f < 40; ++f)
            window.inputList().AppendPath(writeFile(QStringLiteral("big%1.txt").arg(f), text));
    }

    // Presses "Start Counting Phrases" and waits for the run to end.
    void count(MainWindow& window) { testing::countAndWait(window); }

};

TEST_F(RunControllerTest, CountingRunEndsWithItsThreeMessages)
{
    auto window = start();
    count(*window);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("No files added.")});

    window->inputList().AppendPath(writeFile(QStringLiteral("a.txt"), "The cat sat. The cat sat.\r\n"));
    window->check1(5)->click();
    window->check1(6)->click();
    window->check1(0)->click();  // length 2
    count(*window);
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("Done."));
    EXPECT_EQ(resultRows(*window), (QStringList{QStringLiteral(" cat sat.|2|2"), QStringLiteral(" the cat|2|2")}));
    // The run ends with the row count and the time it took; the size of the list, measured as
    // the file was added just before, does not replace it later.
    const QRegularExpression ended(QStringLiteral("^2 result rows in \\d+\\.\\d s$"));
    EXPECT_TRUE(ended.match(window->statusText()).hasMatch()) << window->statusText().toStdString();
    QTest::qWait(400);
    EXPECT_TRUE(ended.match(window->statusText()).hasMatch()) << window->statusText().toStdString();
    EXPECT_EQ(window->pointer(), PointerStyle::Default);

    // No usable length: the previous rows stay.
    window->check1(0)->click();
    window->text1()->setText(QStringLiteral("x, 0"));
    count(*window);
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("You forgot to select number of phrases."));
    EXPECT_EQ(window->results().size(), 2);
    EXPECT_FALSE(window->runController().counting());
    for (const auto& box : dialogs.shown)
        EXPECT_EQ(box.title, QStringLiteral("Tallyweave"));
}

// A length that cannot be read is reported at the step of the counting handler that reads it,
// and the run goes on with the lengths that can be read.
TEST_F(RunControllerTest, LengthsThatCannotBeReadAreReportedAtTheirStepAndTheRunGoesOn)
{
    struct Case {
        const char* name;
        int box;  // a box ticked with the caption below, or -1
        QString caption;
        QString typed;
        QString errorBox;  // how the error box begins
    };
    const Case cases[] = {
        {"a typed length out of range", -1, {}, QStringLiteral("40000, 3"),
         QStringLiteral("Overflow\r\nin TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 142\r\r")},
        {"a ticked box whose caption is not a number", 0, QStringLiteral("two"), QStringLiteral("3"),
         QStringLiteral("Type mismatch\r\nin TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 118\r\r")},
    };
    const QString text = writeFile(QStringLiteral("a.txt"), "a b c a b c");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        auto window = start();
        window->inputList().AppendPath(text);
        for (int i = 0; i < kLengthBoxes; ++i)
            window->check1(i)->setChecked(false);
        if (c.box >= 0) {
            window->check1(c.box)->setText(c.caption);
            window->check1(c.box)->click();
        }
        window->text1()->setText(c.typed);
        count(*window);
        const QStringList texts = dialogs.messageTexts();
        ASSERT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts[0].startsWith(c.errorBox)) << texts[0].toStdString();
        EXPECT_EQ(texts[1], QStringLiteral("Done."));
        EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" a b c|3|2")});
    }
}

TEST_F(RunControllerTest, MissingFileGivesOneBoxForStep162ThenDone)
{
    auto window = start();
    window->inputList().AppendPath(files.filePath(QStringLiteral("missing.txt")));
    count(*window);
    const QStringList texts = dialogs.messageTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0].section(QStringLiteral("\r\n"), 1).section(u'\r', 0, 0),
              QStringLiteral("in TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 162"));
    EXPECT_TRUE(texts[0].contains(files.filePath(QStringLiteral("missing.txt"))));
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Application Error"));
    EXPECT_EQ(texts[1], QStringLiteral("Done."));
    EXPECT_EQ(window->results().size(), 0);
}

// A named pipe dropped on the list hung the run, the hourglass up and no way out but
// closing the program. Anything that is not a regular file is reported and the run goes on.
TEST_F(RunControllerTest, WhatIsNotARegularFileIsReportedAndTheRunEnds)
{
    const QString pipe = files.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const QString socketPath = files.filePath(QStringLiteral("socket"));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketBytes = QFile::encodeName(socketPath);
    ASSERT_LT(static_cast<std::size_t>(socketBytes.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketBytes.constData(), static_cast<std::size_t>(socketBytes.size()));
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"a named pipe", pipe},
        {"a socket", socketPath},
        {"a device", QStringLiteral("/dev/null")},
    };
    const QString text = writeFile(QStringLiteral("a.txt"), "x y x y");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        auto window = start();
        if (!window->check1(0)->isChecked())
            window->check1(0)->click();  // length 2; the next start remembers it
        window->inputList().AppendPaths({c.path, text});

        QSignalSpy ended(&window->runController(), &RunController::countingEnded);
        window->runController().PushButton7_Click();
        if (ended.isEmpty() && !ended.wait(15000)) {
            // A reader still waits for a writer: give it one, so the test ends.
            const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            ended.wait(15000);
            ADD_FAILURE() << "the run did not end by itself";
        }

        const QStringList texts = dialogs.messageTexts();
        ASSERT_EQ(texts.size(), 2);
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Application Error"));
        EXPECT_EQ(texts[0].section(QStringLiteral("\r\n"), 0, 0), QStringLiteral("not a regular file: ") + c.path);
        EXPECT_EQ(texts[0].section(QStringLiteral("\r\n"), 1).section(u'\r', 0, 0),
                  QStringLiteral("in TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 162"));
        EXPECT_EQ(texts[1], QStringLiteral("Done."));
        EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" x y|2|2")});
        EXPECT_FALSE(window->runController().counting());
        EXPECT_EQ(window->pointer(), PointerStyle::Default);
    }
    ::close(listening);
}

TEST_F(RunControllerTest, ARunThatFailsAsAWholeIsReportedAndEndsWithDone)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString reason;
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, QStringLiteral("Out of memory.")},
        {"another failure", [] { throw std::length_error("too many distinct words"); },
         QStringLiteral("too many distinct words")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        auto window = start();
        window->inputList().AppendPath(writeFile(QStringLiteral("a.txt"), "x y x y"));
        window->results().setRows({{"old row", 2, 5}});
        window->runController().countRunner().setCountFunction(
            [&c](std::span<const std::string>, const engine::CountOptions&, engine::CountObserver*) {
                c.fail();
                return engine::CountResult{};
            });
        count(*window);
        const QStringList texts = dialogs.messageTexts();
        ASSERT_EQ(texts.size(), 2);
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Application Error"));
        EXPECT_TRUE(texts[0].startsWith(c.reason)) << texts[0].toStdString();
        EXPECT_EQ(texts[0].section(QStringLiteral("\r\n"), 1).section(u'\r', 0, 0),
                  QStringLiteral("in TallyweaveProj2021/08/31.Form1.PushButton7_Click at line 218"));
        EXPECT_EQ(texts[1], QStringLiteral("Done."));
        EXPECT_EQ(window->results().size(), 0);
        EXPECT_FALSE(window->runController().counting());
        EXPECT_EQ(window->pointer(), PointerStyle::Default);

        // The next run counts again.
        window->runController().countRunner().setCountFunction(CountRunner::engineCount);
        if (!window->check1(0)->isChecked())
            window->check1(0)->click();
        dialogs.shown.clear();
        count(*window);
        EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
        EXPECT_EQ(window->results().size(), 1);
    }
}

TEST_F(RunControllerTest, GuardsHoldWhileARunIsBusy)
{
    auto window = start();
    window->check1(0)->click();
    window->inputList().AppendPath(files.filePath(QStringLiteral("missing.txt")));
    window->inputList().AppendPath(writeFile(QStringLiteral("a.txt"), "x y x y"));
    window->results().setRows({{"old row", 2, 5}});
    QTemporaryDir folder;
    QFile added(folder.filePath(QStringLiteral("added.txt")));
    ASSERT_TRUE(added.open(QIODevice::WriteOnly));
    added.close();

    bool checked = false;
    dialogs.onMessage = [&](const testing::ShownBox& box) {
        if (box.title != QStringLiteral("Application Error") || checked)
            return;
        checked = true;
        // The run waits at the failed file: the window is busy.
        EXPECT_TRUE(window->runController().counting());
        EXPECT_EQ(window->pointer(), PointerStyle::Hourglass);
        const auto shownBefore = dialogs.shown.size();
        window->runController().PushButton7_Click();  // refused silently
        EXPECT_EQ(dialogs.shown.size(), shownBefore);
        window->listView1()->selectRow(0);
        window->inputListController().commands().removeSelectedRows();
        QTest::keyClick(window->listView1(), Qt::Key_Delete);
        window->inputListController().PushButton3_Click();
        EXPECT_EQ(window->inputList().Count(), 2);
        // Adding a folder's files while the run works leaves the window busy: Clear List
        // still refuses.
        dialogs.inputs.push_back(QStringLiteral("txt"));
        dialogs.folderResults.push_back(folder.path());
        window->inputListController().PushButton4_Click();
        EXPECT_EQ(window->inputList().Count(), 3);
        EXPECT_EQ(window->pointer(), PointerStyle::Hourglass);
        window->inputListController().PushButton3_Click();
        EXPECT_EQ(window->inputList().Count(), 3);
        window->setPointer(PointerStyle::Hourglass);
        QTest::mouseMove(window->pushButton(1));
        EXPECT_EQ(window->pointer(), PointerStyle::Hourglass);
    };
    count(*window);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("Done."));
    EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" x y|2|2")});
}

// The private folders that killed runs left in the temporary folder stayed forever; a count
// now removes those whose lock no run holds, and says so after its rows.
TEST_F(RunControllerTest, ACountRemovesTheFoldersKilledRunsLeftAndSaysSo)
{
    QTemporaryDir temp;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    auto folderWithLock = [&](const QString& name) {
        QDir(temp.path()).mkpath(name);
        QFile lock(temp.filePath(name + QStringLiteral("/.tallyweave-lock")));
        lock.open(QIODevice::WriteOnly);
        QFile run(temp.filePath(name + QStringLiteral("/run-0-0-p0.tally")));
        run.open(QIODevice::WriteOnly);
        run.write(QByteArray(100'000, 'x'));
        return temp.filePath(name + QStringLiteral("/.tallyweave-lock"));
    };
    folderWithLock(QStringLiteral("tallyweave-killed"));
    // A run still going holds its lock: its folder stays.
    const int held = ::open(folderWithLock(QStringLiteral("tallyweave-living")).toLocal8Bit().constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto window = start();
    window->inputList().AppendPath(writeFile(QStringLiteral("small.txt"), "x y x y"));
    count(*window);
    EXPECT_FALSE(QDir(temp.filePath(QStringLiteral("tallyweave-killed"))).exists());
    EXPECT_TRUE(QDir(temp.filePath(QStringLiteral("tallyweave-living"))).exists());
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("; 1 folder left by runs that did not end removed (")))
        << window->statusText().toStdString();

    count(*window);  // nothing more to remove: nothing said
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("removed"))) << window->statusText().toStdString();
    ::close(held);
    if (previous.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previous);
}

TEST_F(RunControllerTest, ClosingDuringARunEndsItAtOnce)
{
    auto window = start();
    listLongRun(*window);
    window->show();
    window->runController().PushButton7_Click();
    ASSERT_TRUE(window->runController().counting());
    QTest::qWait(50);
    window->close();
    EXPECT_TRUE(window->runController().countRunner().waitFor(1000));
    QApplication::processEvents();
    EXPECT_FALSE(dialogs.messageTexts().contains(QStringLiteral("Done.")));
    EXPECT_EQ(window->results().size(), 0);
}

// A long run can be stopped without closing the program, which would lose both lists.
TEST_F(RunControllerTest, StopEndsTheRunAtOnceKeepsTheListsAndTheNextRunCounts)
{
    auto window = start();
    listLongRun(*window);
    window->results().setRows({{"old row", 2, 5}});
    window->show();
    QPushButton* button = window->pushButton(7);

    QSignalSpy ended(&window->runController(), &RunController::countingEnded);
    button->click();
    ASSERT_TRUE(window->runController().counting());
    EXPECT_EQ(button->text(), QStringLiteral("Stop Counting Phrases"));
    EXPECT_TRUE(window->runStatus().progressBar()->isVisible());
    QTest::qWait(50);
    button->click();
    if (ended.isEmpty()) {
        ASSERT_TRUE(ended.wait(5000));
    }
    EXPECT_FALSE(window->runController().counting());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(window->statusText(), QStringLiteral("Stopped."));
    EXPECT_FALSE(window->runStatus().progressBar()->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("Start Counting Phrases"));
    EXPECT_EQ(window->pointer(), PointerStyle::Default);
    EXPECT_EQ(window->inputList().Count(), 40);
    EXPECT_EQ(window->results().size(), 0);

    // The next run is an ordinary one.
    window->inputList().Clear();
    window->inputList().AppendPath(writeFile(QStringLiteral("small.txt"), "x y x y"));
    if (!window->check1(0)->isChecked())
        window->check1(0)->click();
    count(*window);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{QStringLiteral("Done.")});
    EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" x y|2|2")});
    EXPECT_EQ(button->text(), QStringLiteral("Start Counting Phrases"));

    // A count that finishes before it looks at the flag is still a stopped run.
    window->runController().countRunner().setCountFunction([](std::span<const std::string>, const engine::CountOptions&,
                                              engine::CountObserver*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        engine::CountResult result;
        result.rows.append("late row", 2, 9);
        return result;
    });
    dialogs.shown.clear();
    ended.clear();
    button->click();
    button->click();
    // From the press until the run has ended, the button says the press was taken.
    EXPECT_EQ(button->text(), QStringLiteral("Stopping\u2026"));
    EXPECT_FALSE(button->isEnabled());
    if (ended.isEmpty()) {
        ASSERT_TRUE(ended.wait(5000));
    }
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Start Counting Phrases"));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(window->statusText(), QStringLiteral("Stopped."));
    EXPECT_EQ(window->results().size(), 0);
}

// Unreadable files need not each stop the run behind a box of their own.
TEST_F(RunControllerTest, FileErrorsCanBeSilencedForTheRunAndTheEndBoxListsThem)
{
    struct Case {
        const char* name;
        std::deque<bool> checks;  // the user's answer to each box's check box
        int errorBoxes;
    };
    const Case cases[] = {
        {"every box shown", {}, 3},
        {"ticked in the first box", {true}, 1},
        {"ticked in the second box", {false, true}, 2},
    };
    auto window = start();
    window->check1(0)->click();
    const QStringList missing = {files.filePath(QStringLiteral("gone1.txt")), files.filePath(QStringLiteral("gone2.txt")),
                                 files.filePath(QStringLiteral("gone3.txt"))};
    window->inputList().AppendPaths({missing[0], writeFile(QStringLiteral("a.txt"), "x y x y"), missing[1], missing[2]});
    // Each case is a new run: a tick of an earlier run does not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.checks = c.checks;
        count(*window);
        ASSERT_EQ(dialogs.shown.size(), static_cast<std::size_t>(c.errorBoxes + 1));
        for (int b = 0; b < c.errorBoxes; ++b) {
            EXPECT_EQ(dialogs.shown[b].title, QStringLiteral("Application Error"));
            EXPECT_EQ(dialogs.shown[b].checkText, QStringLiteral("Do not show further file errors in this run"));
            EXPECT_TRUE(dialogs.shown[b].text.contains(missing[b]));
        }
        const testing::ShownBox& end = dialogs.shown.back();
        EXPECT_EQ(end.text, QStringLiteral("Done."));
        EXPECT_EQ(end.title, QStringLiteral("Tallyweave"));
        EXPECT_EQ(end.more, QStringLiteral("3 files could not be read."));
        const QStringList details = end.details.split(QStringLiteral("\r\n"));
        ASSERT_EQ(details.size(), 3);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(details[f], missing[f] + QStringLiteral(": No such file or directory"));
        EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" x y|2|2")});
    }

    // A run without failures ends with the plain box.
    window->inputList().Clear();
    window->inputList().AppendPath(files.filePath(QStringLiteral("a.txt")));
    dialogs.shown.clear();
    count(*window);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Done."));
    EXPECT_TRUE(dialogs.shown[0].details.isEmpty());
}

// The "Options" box shows the kept choices, keeps what the user chooses for the runs after,
// and a cancelled box changes nothing; a stop word list that cannot be read stops the run
// before it starts, naming the file.
TEST_F(RunControllerTest, ReadingOptionsAreKeptAndCutThePhrasesOfTheNextRuns)
{
    auto window = start();
    window->check1(0)->click();  // phrases of two words
    window->inputList().AppendPath(writeFile(QStringLiteral("a.txt"), "The cat sat. The cat sat. big of dog big OF dog"));
    window->inputList().AppendPath(writeFile(QStringLiteral("page.html"), "<p><i>x</i> y</p><p><i>x</i> y</p>"));
    count(*window);
    EXPECT_EQ(resultRows(*window), (QStringList{QStringLiteral(" big of|2|2"), QStringLiteral(" cat sat.|2|2"),
                                                QStringLiteral(" of dog|2|2"), QStringLiteral(" the cat|2|2")}));

    const QString list = writeFile(QStringLiteral("stop.txt"), "# mine\nOf\n");
    ReadingChoices chosen;
    chosen.stopAtPunctuation = true;
    chosen.leaveOutStopWords = true;
    chosen.stopWordsFile = list;
    chosen.htmlAsText = true;
    dialogs.optionChoices.push_back(chosen);
    window->runController().Options_Click();
    ASSERT_EQ(dialogs.optionsShown.size(), 1u);
    // Off until chosen, the shipped English list offered.
    EXPECT_EQ(dialogs.optionsShown[0],
              (ReadingChoices{false, false, programFolder.path() + QStringLiteral("/Samples/stop-words/english.txt")}));
    count(*window);
    EXPECT_EQ(resultRows(*window), (QStringList{QStringLiteral(" cat sat.|2|2"), QStringLiteral(" the cat|2|2"),
                                                QStringLiteral(" x y|2|2")}));

    // Shown as kept; cancelled, nothing changes.
    window->runController().Options_Click();
    ASSERT_EQ(dialogs.optionsShown.size(), 2u);
    EXPECT_EQ(dialogs.optionsShown[1], chosen);
    window->runController().Options_Click();
    EXPECT_EQ(dialogs.optionsShown[2], chosen);

    chosen.stopWordsFile = files.filePath(QStringLiteral("missing.txt"));
    dialogs.optionChoices.push_back(chosen);
    window->runController().Options_Click();
    window->results().setRows({{"kept row", 2, 5}});
    QSignalSpy ended(&window->runController(), &RunController::countingEnded);
    window->runController().PushButton7_Click();
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(dialogs.messageTexts().last(),
              QStringLiteral("The stop word list cannot be read: %1: No such file or directory").arg(chosen.stopWordsFile));
    EXPECT_FALSE(window->runController().counting());
    EXPECT_EQ(resultRows(*window), QStringList{QStringLiteral(" kept row|2|5")});
}

}  // namespace
}  // namespace tallyweave::app
