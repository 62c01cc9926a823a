// The input list's commands that fill it: the add-files dialog, the folder command, drops,
// dragging rows into another order, and the sample files, driven through the window. Every box
// goes through the scripted dialogs; trees are made in temporary folders.
#include "app/input_list_controller.h"

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/result_table_model.h"
#include "filelist/input_file_list.h"
#include "filelist/sample_list.h"
#include "filelist/testing/test_tree.h"
#include "output/testing/qt_printers.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"
#include "app/testing/window_runs.h"

namespace tallyweave::app {
namespace {

using filelist::testing::TempTree;
using testing::ScriptedDialogs;
using testing::TempSettings;

// Must equal, character for character, the prompt that PushButton4_Click passes to inputText,
// including its two \r breaks.
const QString kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, etc.)");
// The question PushButton11_Click asks each time it runs, compared whole against every box it
// shows.
const QString kSamplesQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so that you "
    "can view them before working with them)?");

// Reads the std::string's bytes as UTF-8. TempTree hands its paths back as std::string.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// One start of the program: its own settings, dialogs and desktop, started with Form_Load.
struct Session {
    // Form_Load runs the start-up. The sample-list test below depends on that start-up storing
    // Snapshot.
    explicit Session(const QString& programFolder)
        : window(dialogs, settings.store(), platform, programFolder)
    {
        window.Form_Load();
    }
    // Members are built in declaration order, so settings, dialogs and platform already exist when
    // window is given references to them.
    TempSettings settings;
    ScriptedDialogs dialogs;
    testing::FakePlatform platform;
    MainWindow window;
};

// Names of one folder that a command must take, in the order the system lists the folder.
QStringList inListingOrder(const TempTree& tree, const std::string& folder, const std::set<std::string>& names)
{
    QStringList paths;
    // An empty folder name stands for the tree's root.
    const std::string dir = folder.empty() ? tree.root() : tree.path(folder);
    // Only the wanted names are kept, in the order TempTree::listed gives them. The expected rows
    // therefore follow the walk without assuming any sort order.
    for (const std::string& name : TempTree::listed(dir))
        if (names.count(name))
            paths << q(dir + "/" + name);
    return paths;
}

std::vector<int> tickedLengths(MainWindow& window)
{
    // Box i stands for phrase length i + 2, so box 0 is length 2. Any state other than Unchecked
    // counts as ticked, including PartiallyChecked.
    std::vector<int> ticked;
    for (int i = 0; i < kLengthBoxes; ++i)
        if (window.check1(i)->checkState() != Qt::Unchecked)
            ticked.push_back(i + 2);
    return ticked;
}

// A tree with one folder per level, so the walk's order is fixed and only each folder's
// listing order comes from the system:
//   a.txt B.TXT notes.md noext ~draft.txt .kept.txt (hidden, read-only) .skipped.txt (hidden)
//   sub/c.txt sub/report.doc
//   sub/deeper/d.TxT
class FolderTree {
public:
    // .kept.txt is written with mode 0444, so it is read-only. The other names are created with
    // TempTree's defaults.
    FolderTree()
    {
        for (const char* name : {"a.txt", "B.TXT", "notes.md", "noext", "~draft.txt", ".skipped.txt"})
            tree.file(name);
        tree.file(".kept.txt", "x", 0444);
        tree.dir("sub");
        tree.file("sub/c.txt");
        tree.file("sub/report.doc");
        tree.dir("sub/deeper");
        tree.file("sub/deeper/d.TxT");
    }

    QStringList txtFiles() const
    {
        // The answer "txt" must also find B.TXT and d.TxT, whatever their case, and keep the
        // hidden .kept.txt. ~draft.txt, .skipped.txt and the other extensions stay out. The
        // folders come root first, then sub, then sub/deeper.
        return inListingOrder(tree, "", {"a.txt", "B.TXT", ".kept.txt"}) + inListingOrder(tree, "sub", {"c.txt"})
               + inListingOrder(tree, "sub/deeper", {"d.TxT"});
    }
    QStringList everyFile() const
    {
        // The answer "*" becomes the pattern "*.*", yet noext is still expected, so a name without
        // a dot is taken as well. ~draft.txt and .skipped.txt stay out here too.
        return inListingOrder(tree, "", {"a.txt", "B.TXT", "notes.md", "noext", ".kept.txt"})
               + inListingOrder(tree, "sub", {"c.txt", "report.doc"}) + inListingOrder(tree, "sub/deeper", {"d.TxT"});
    }

    TempTree tree;
};

class InputListControllerTest : public ::testing::Test {
protected:
    // The mouse on ListView1's rows: press, move and release at the middle of a row.
    QPoint rowCentre(MainWindow& window, int row)
    {
        // Rows are counted from 1 as in the controller, so row 1 is model index 0. The centre
        // keeps the point inside the row whatever the row's height.
        return window.listView1()->visualRect(window.inputList().index(row - 1, 0)).center();
    }
    void mouse(MainWindow& window, QEvent::Type type, int row, Qt::MouseButtons held)
    {
        QWidget* viewport = window.listView1()->viewport();
        const QPointF at = rowCentre(window, row);
        // A move carries no button of its own, only the buttons held. A press and a release name
        // the left button.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void press(MainWindow& window, int row) { mouse(window, QEvent::MouseButtonPress, row, Qt::LeftButton); }
    void moveTo(MainWindow& window, int row, Qt::MouseButtons held = Qt::LeftButton)
    {
        mouse(window, QEvent::MouseMove, row, held);
    }
    // The release holds no button any more, which is what ends a drag in the controller.
    void release(MainWindow& window, int row) { mouse(window, QEvent::MouseButtonRelease, row, Qt::NoButton); }

    int selectedRow(MainWindow& window)
    {
        const QModelIndexList rows = window.listView1()->selectionModel()->selectedRows();
        // Returns the first selected row counted from 1, or 0 when nothing is selected.
        // selectedRows lists only rows selected across all their columns.
        return rows.isEmpty() ? 0 : rows.first().row() + 1;
    }

    // Drags data over ListView1 and drops it there; returns whether the list took the drag.
    bool dragAndDrop(MainWindow& window, QMimeData* data, Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction,
                     Qt::DropAction* answered = nullptr)
    {
        QWidget* viewport = window.listView1()->viewport();
        const QPoint at(20, 20);
        // Enter, move and drop all go to the viewport, where the controller's event filter handles
        // them. By default copy and move are both offered.
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at + QPoint(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        QDropEvent drop(at + QPoint(5, 5), offered, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        if (answered != nullptr)
            *answered = drop.dropAction();
        // The controller answers enter, move and drop the same way, so the enter event's answer
        // stands for all three.
        EXPECT_EQ(enter.isAccepted(), move.isAccepted());
        EXPECT_EQ(enter.isAccepted(), drop.isAccepted());
        // The rows follow as soon as the event queue has answered the drop.
        QCoreApplication::processEvents();
        return enter.isAccepted();
    }

    // Each test gets a fresh temporary program folder, removed together with the fixture.
    QTemporaryDir programFolder;
};

TEST_F(InputListControllerTest, FolderCommandTakesTheExtensionAsTypedAndRemembersWhatWasConfirmed)
{
    const FolderTree fixture;
    const QString root = q(fixture.tree.root());
    struct Case {
        const char* name;
        std::optional<QString> answer;
        QString chosenFolder;
        QStringList expectedRows;
        std::optional<QString> savedExtension;  // nothing: the key was never written
        bool savesFolder;
    };
    // The answer ".txt" gives the pattern "*." + ".txt" = "*..txt". No file in the tree matches
    // it, yet ".txt" is still saved. An empty answer and a cancelled prompt both stop at step 102,
    // before anything is written. A cancelled browser stops at step 110, after Extension has been
    // saved.
    const Case cases[] = {
        {"txt", QStringLiteral("txt"), root, fixture.txtFiles(), QStringLiteral("txt"), true},
        {"capitals find the same files", QStringLiteral("TXT"), root, fixture.txtFiles(), QStringLiteral("TXT"), true},
        {"star takes every file", QStringLiteral("*"), root, fixture.everyFile(), QStringLiteral("*"), true},
        {"another extension", QStringLiteral("md"), root, inListingOrder(fixture.tree, "", {"notes.md"}),
         QStringLiteral("md"), true},
        {"a leading dot is kept", QStringLiteral(".txt"), root, {}, QStringLiteral(".txt"), true},
        {"a subfolder chosen", QStringLiteral("txt"), root + QStringLiteral("/sub"),
         inListingOrder(fixture.tree, "sub", {"c.txt"}) + inListingOrder(fixture.tree, "sub/deeper", {"d.TxT"}),
         QStringLiteral("txt"), true},
        {"confirmed empty", QString(), root, {}, std::nullopt, false},
        {"cancelled", std::nullopt, root, {}, std::nullopt, false},
        {"browser cancelled", QStringLiteral("doc"), QString(), {}, QStringLiteral("doc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.dialogs.inputs.push_back(c.answer);
        // A folder result is scripted even for the cases where the browser never opens.
        s.dialogs.folderResults.push_back(c.chosenFolder);
        s.window.inputListController().PushButton4_Click();

        EXPECT_EQ(s.window.inputList().paths(), c.expectedRows);
        EXPECT_EQ(s.settings.hasKey(QStringLiteral("Extension")), c.savedExtension.has_value());
        if (c.savedExtension) {
            EXPECT_EQ(s.settings.readBack(QStringLiteral("Extension")), *c.savedExtension);
        }
        EXPECT_EQ(s.settings.hasKey(QStringLiteral("LastFolder")), c.savesFolder);
        if (c.savesFolder) {
            EXPECT_EQ(s.settings.readBack(QStringLiteral("LastFolder")), c.chosenFolder);
        }
        // The browser opens only after a non-empty extension; no other box is shown.
        ASSERT_FALSE(s.dialogs.shown.empty());
        EXPECT_EQ(s.dialogs.shown[0].kind, QStringLiteral("input"));
        // Two boxes (the prompt, then the browser) for a non-empty answer, otherwise only the
        // prompt.
        EXPECT_EQ(s.dialogs.shown.size(), c.answer && !c.answer->isEmpty() ? 2u : 1u);
        // No counting run is working, so step 118 sets the pointer back to Default.
        EXPECT_EQ(s.window.pointer(), PointerStyle::Default);
    }
}

TEST_F(InputListControllerTest, FolderCommandOpensOnTheLastExtensionAndFolder)
{
    const FolderTree fixture;
    const QString sub = q(fixture.tree.path("sub"));
    Session s(programFolder.path());
    // The two answers and the two folders are taken in order, one of each per command.
    s.dialogs.inputs = {QStringLiteral("md"), QStringLiteral("doc")};
    s.dialogs.folderResults = {q(fixture.tree.root()), sub};
    s.window.inputListController().PushButton4_Click();
    s.window.inputListController().PushButton4_Click();

    ASSERT_EQ(s.dialogs.shown.size(), 4u);
    const auto& firstPrompt = s.dialogs.shown[0];
    EXPECT_EQ(firstPrompt.kind, QStringLiteral("input"));
    EXPECT_EQ(firstPrompt.text, kExtensionPrompt);
    EXPECT_EQ(firstPrompt.title, QStringLiteral("Tallyweave"));
    // The first prompt offers "txt", the default read when no Extension is stored.
    EXPECT_EQ(firstPrompt.preset, QStringLiteral("txt"));
    EXPECT_EQ(s.dialogs.shown[1].kind, QStringLiteral("folder"));
    EXPECT_EQ(s.dialogs.shown[1].text, QStringLiteral("Please select folder:"));
    // No LastFolder is stored yet, so the browser starts from an empty preset.
    EXPECT_EQ(s.dialogs.shown[1].preset, QString());
    // The second prompt and the second browser start from what the first command saved.
    EXPECT_EQ(s.dialogs.shown[2].preset, QStringLiteral("md"));
    EXPECT_EQ(s.dialogs.shown[3].preset, q(fixture.tree.root()));
    // The same file found twice is listed twice; here each command found different files.
    EXPECT_EQ(s.window.inputList().paths(),
              inListingOrder(fixture.tree, "", {"notes.md"}) + inListingOrder(fixture.tree, "sub", {"report.doc"}));
    EXPECT_EQ(s.settings.readBack(QStringLiteral("LastFolder")), sub);

    // The values are read from the store, so the next start of the program offers them too.
    Session next(programFolder.path());
    // next has its own TempSettings, so the values are written to its store before the command
    // runs.
    next.settings.store().write(QStringLiteral("Extension"), QStringLiteral("html"));
    next.settings.store().write(QStringLiteral("LastFolder"), sub);
    next.window.inputListController().PushButton4_Click();
    EXPECT_EQ(next.dialogs.shown[0].preset, QStringLiteral("html"));
    EXPECT_EQ(next.dialogs.shown.size(), 1u);  // cancelled: the browser never opens
}

TEST_F(InputListControllerTest, FolderCommandReportsEachFailedStepAndGoesOn)
{
    TempTree tree;
    tree.file("a.txt");
    Session s(programFolder.path());
    s.dialogs.inputs.push_back(QStringLiteral("txt"));
    s.dialogs.folderResults.push_back(q(tree.root()));

    std::vector<PointerStyle> pointersDuringBoxes;
    // Records the pointer at each message box, to show which failures came before step 114 set the
    // hourglass and which came after.
    s.dialogs.onMessage = [&](const testing::ShownBox&) { pointersDuringBoxes.push_back(s.window.pointer()); };
    // With no file descriptor left neither setting can be written, and the chosen folder can
    // be looked at but not listed.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor, which is closed again at once. With the soft limit
    // set to that number, no new descriptor can be opened. For example, if 0 to 5 are open, dup
    // gives 6, and a limit of 6 makes every further open fail.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The limit is restored right after the command, so the checks below can open files again.
    s.window.inputListController().PushButton4_Click();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    struct Expected {
        QString head;  // the description's start, then the location and step
        PointerStyle pointer;
    };
    const QString settingsFile = s.settings.fileName();
    // Steps 104 and 112 are the two settings writes, and their boxes come while the pointer is
    // still Default. The walk's failure comes after step 114, under the hourglass, and carries the
    // walk's own location instead of the form's.
    const Expected expected[] = {
        {QStringLiteral("Could not write the setting Extension to ") + settingsFile
             + QStringLiteral("\r\nin TallyweaveProj2021/08/31.Form1.PushButton4_Click at line 104\r\r"),
         PointerStyle::Default},
        {QStringLiteral("Could not write the setting LastFolder to ") + settingsFile
             + QStringLiteral("\r\nin TallyweaveProj2021/08/31.Form1.PushButton4_Click at line 112\r\r"),
         PointerStyle::Default},
        {q(tree.root()) + QStringLiteral("/: Too many open files\r\n"
                                         "in Corvane2021/08/31.AddFolder.GetSubDirectories2016 at line 110\r\r"),
         PointerStyle::Hourglass},
    };
    std::vector<testing::ShownBox> boxes;
    // Only message boxes are compared; the input and folder boxes are skipped.
    for (const testing::ShownBox& box : s.dialogs.shown)
        if (box.kind == QStringLiteral("message"))
            boxes.push_back(box);
    ASSERT_EQ(boxes.size(), std::size(expected)) << s.dialogs.messageTexts().join(u'|').toStdString();
    ASSERT_EQ(pointersDuringBoxes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        // Only the start is compared, because more text follows the location and step.
        EXPECT_TRUE(boxes[i].text.startsWith(expected[i].head)) << boxes[i].text.toStdString();
        EXPECT_EQ(boxes[i].title, QStringLiteral("Application Error"));
        EXPECT_EQ(pointersDuringBoxes[i], expected[i].pointer);
    }
    // Each failure let the command go on: the browser still opened after the first.
    EXPECT_EQ(s.dialogs.shown.size(), 5u);
    // The five boxes were the prompt, the Extension error, the browser, the LastFolder error and
    // the walk error, in that order. With no counting run, the pointer ends at Default.
    EXPECT_EQ(s.window.pointer(), PointerStyle::Default);
    // The root could be looked at but not listed, so no row came from it.
    EXPECT_EQ(s.window.inputList().Count(), 0);
}

TEST_F(InputListControllerTest, ClosingTheWindowEndsAWalk)
{
    TempTree tree;
    tree.file("a.txt");
    tree.dir("sub");
    tree.file("sub/b.txt");
    struct Case {
        const char* name;
        bool closeDuringWalk;
        QStringList expectedRows;
    };
    // The root's subfolders can't be listed (no file descriptor is left); the walk's error box
    // gives them back and, in one case, closes the window while the walk waits for it.
    const Case cases[] = {
        {"left open: the root's own files still come", false, {q(tree.path("a.txt"))}},
        {"closed: the walk ends at once", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.dialogs.inputs.push_back(QStringLiteral("txt"));
        s.dialogs.folderResults.push_back(q(tree.root()));
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // The hook runs for every message box, including the Extension and LastFolder errors. Only
        // the walk's failure, whose location holds GetSubDirectories2016, restores the limit, so
        // the walk can list again once the box is answered.
        s.dialogs.onMessage = [&](const testing::ShownBox& box) {
            if (!box.text.contains(QStringLiteral("GetSubDirectories2016")))
                return;
            ::setrlimit(RLIMIT_NOFILE, &saved);
            // close() sends the window a Close event, which WindowWalk's filter turns into
            // cancelled(). The walk then adds nothing more, not even the root's a.txt.
            if (c.closeDuringWalk)
                s.window.close();
        };
        const int lowestFree = ::dup(0);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        s.window.inputListController().PushButton4_Click();
        ::setrlimit(RLIMIT_NOFILE, &saved);

        // a.txt is the only row expected when the window stays open: sub/b.txt lies in a subfolder
        // that could not be listed.
        EXPECT_EQ(s.window.inputList().paths(), c.expectedRows);
        EXPECT_EQ(s.window.pointer(), PointerStyle::Default);
    }
}

TEST_F(InputListControllerTest, AddFilesAppendsTheDialogsPathsInItsOrder)
{
    struct Case {
        const char* name;
        QStringList chosen;
        QStringList expectedRows;
    };
    // The single path keeps its doubled slash. The several paths pass through CleanPath, which
    // here folds repeated slashes but keeps the leading // of //srv. README and ~x.txt show that
    // the dialog's choice is not filtered by name.
    const Case cases[] = {
        {"one file exactly as given", {QStringLiteral("/srv//texts/one.txt")}, {QStringLiteral("/srv//texts/one.txt")}},
        {"several files through CleanPath",
         {QStringLiteral("/data//b.txt"), QStringLiteral("/data/a.txt"), QStringLiteral("//srv//share/c.txt")},
         {QStringLiteral("/data/b.txt"), QStringLiteral("/data/a.txt"), QStringLiteral("//srv/share/c.txt")}},
        {"a file without an extension and a ~ file", {QStringLiteral("/d/README"), QStringLiteral("/d/~x.txt")},
         {QStringLiteral("/d/README"), QStringLiteral("/d/~x.txt")}},
        {"cancelled", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.dialogs.openResults.push_back(c.chosen);
        s.window.inputListController().PushButton1_Click();
        EXPECT_EQ(s.window.inputList().paths(), c.expectedRows);
        ASSERT_EQ(s.dialogs.shown.size(), 1u);
        EXPECT_EQ(s.dialogs.shown[0].kind, QStringLiteral("open"));
        EXPECT_EQ(s.dialogs.shown[0].title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
        // The scripted open dialog records the filter as the box's text.
        EXPECT_EQ(s.dialogs.shown[0].text, QStringLiteral("All Files (*)"));
    }

    // Nothing is checked: the same files chosen again are listed again, also while busy.
    Session s(programFolder.path());
    s.dialogs.openResults = {{QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.txt")}, {QStringLiteral("/x/a.txt")}};
    s.window.inputListController().PushButton1_Click();
    // The hourglass is how these tests make the window busy. PushButton1_Click never checks busy,
    // so the second choice is still appended.
    s.window.setPointer(PointerStyle::Hourglass);
    s.window.inputListController().PushButton1_Click();
    EXPECT_EQ(s.window.inputList().paths(),
              (QStringList{QStringLiteral("/x/a.txt"), QStringLiteral("/x/b.txt"), QStringLiteral("/x/a.txt")}));
}

TEST_F(InputListControllerTest, DropsAppendFilesAsDroppedAndWalkFolders)
{
    TempTree tree;
    tree.dir("one");
    tree.file("one/a.txt");
    // ~skipped.txt inside a dropped folder is left out of the walk, while a ~ file dropped on its
    // own (tilde) is listed.
    tree.file("one/~skipped.txt");
    tree.dir("one/inner");
    tree.file("one/inner/b.md");
    tree.dir("two");
    tree.file("two/c");
    tree.dir("empty");
    const std::string tilde = tree.file("~kept.txt");
    const std::string loose = tree.file("loose.txt");
    const QStringList oneFiles = inListingOrder(tree, "one", {"a.txt"}) + inListingOrder(tree, "one/inner", {"b.md"});
    const QStringList twoFiles = inListingOrder(tree, "two", {"c"});
    auto url = [&](const std::string& path) { return QUrl::fromLocalFile(q(path)); };

    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool accepted;
        QStringList expectedRows;
    };
    // gone.txt is never created: a dropped file is appended without checking that it exists. The
    // refused cases fail offersLocalFiles, which wants URLs only and every one of them local. A
    // single web address among local files is enough to refuse the whole drop.
    const Case cases[] = {
        {"two files in their order, a ~ file too",
         [&](QMimeData& d) { d.setUrls({url(loose), url(tilde)}); }, true, {q(loose), q(tilde)}},
        {"a file that does not exist is listed as dropped",
         [&](QMimeData& d) { d.setUrls({url(tree.path("gone.txt"))}); }, true, {q(tree.path("gone.txt"))}},
        {"two folders, each tree once", [&](QMimeData& d) { d.setUrls({url(tree.path("one")), url(tree.path("two"))}); },
         true, oneFiles + twoFiles},
        {"a folder given with its trailing slash",
         [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(q(tree.path("two")) + u'/')}); }, true, twoFiles},
        {"a file between two folders",
         [&](QMimeData& d) { d.setUrls({url(tree.path("two")), url(loose), url(tree.path("one"))}); }, true,
         twoFiles + QStringList{q(loose)} + oneFiles},
        {"an empty folder adds nothing", [&](QMimeData& d) { d.setUrls({url(tree.path("empty"))}); }, true, {}},
        {"plain text is refused", [&](QMimeData& d) { d.setText(q(loose)); }, false, {}},
        {"a web address is refused", [&](QMimeData& d) { d.setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))}); },
         false, {}},
        {"a web address among files is refused",
         [&](QMimeData& d) { d.setUrls({url(loose), QUrl(QStringLiteral("https://example.com/a.txt"))}); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        QMimeData data;
        c.fill(data);
        EXPECT_EQ(dragAndDrop(s.window, &data), c.accepted);
        EXPECT_EQ(s.window.inputList().paths(), c.expectedRows);
        // No case shows a box, not even for the ~ file a walk skips.
        EXPECT_TRUE(s.dialogs.shown.empty());
    }

    // The results list takes no drops.
    Session s(programFolder.path());
    s.window.show();
    QMimeData data;
    data.setUrls({url(loose)});
    // listView2's viewport gets only the enter event. It refuses it, and neither list changes.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s.window.listView2()->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(s.window.inputList().Count(), 0);
    EXPECT_EQ(s.window.results().size(), 0);
}

// Presses "Start Counting Phrases" with length 2 ticked and waits for the run to end.
void countPairs(MainWindow& window)
{
    // Clicked only when unticked, because a click toggles the box.
    if (!window.check1(0)->isChecked())
        window.check1(0)->click();
    testing::countAndWait(window);
}

// The rows of the input list as the user sees them.
QStringList shownRows(MainWindow& window)
{
    QStringList rows;
    for (int r = 0; r < window.inputList().Count(); ++r)
        rows << window.inputList().data(window.inputList().index(r, 0), Qt::DisplayRole).toString();
    return rows;
}

// Issue 9: a dropped file whose name is not UTF-8 was listed, but the count said "No such
// file or directory". Every way in takes such a name whole and counts the file.
TEST_F(InputListControllerTest, NamesThatAreNotUtf8AreShownReadablyAndCounted)
{
    TempTree tree;
    tree.dir("fold\xe8r");
    const std::string file = tree.file("fold\xe8r/bad\xe9name.txt", "alpha beta alpha beta\n");
    // The expected display has U+FFFD at each place where the name's bytes are not UTF-8, while
    // the file itself keeps its real name.
    const QString shown = q(tree.root()) + QStringLiteral("/fold\uFFFDr/bad\uFFFDname.txt");
    // The uri-list is written by hand with percent escapes and a CRLF ending, so the name's raw
    // bytes travel inside the drop.
    const QByteArray address = "file://" + QByteArray::fromStdString(tree.root()) + "/fold%E8r/bad%E9name.txt\r\n";
    const QByteArray folderAddress = "file://" + QByteArray::fromStdString(tree.root()) + "/fold%E8r\r\n";
    struct Case {
        const char* name;
        std::function<void(Session&)> add;
    };
    const Case cases[] = {
        {"a dropped file",
         [&](Session& s) {
             QMimeData data;
             data.setData(QStringLiteral("text/uri-list"), address);
             EXPECT_TRUE(dragAndDrop(s.window, &data));
         }},
        {"a dropped folder",
         [&](Session& s) {
             QMimeData data;
             data.setData(QStringLiteral("text/uri-list"), folderAddress);
             EXPECT_TRUE(dragAndDrop(s.window, &data));
         }},
        {"the folder command",
         [&](Session& s) {
             s.dialogs.inputs.push_back(QStringLiteral("txt"));
             s.dialogs.folderResults.push_back(q(tree.root()));
             s.window.inputListController().PushButton4_Click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        c.add(s);
        EXPECT_EQ(shownRows(s.window), QStringList{shown});
        // The file holds "alpha beta" twice, so counting pairs must open it by its real bytes. A
        // file that could not be opened would bring an Application Error box instead of the one
        // result row.
        countPairs(s.window);
        EXPECT_EQ(s.dialogs.messageTexts().last(), QStringLiteral("Done."));
        EXPECT_EQ(testing::resultRows(s.window), QStringList{QStringLiteral(" alpha beta|2|2")});
        for (const testing::ShownBox& box : s.dialogs.shown)
            EXPECT_NE(box.title, QStringLiteral("Application Error")) << box.text.toStdString();
    }
}

// Issue 9: a folder whose own name holds "?" or "*" gave no files.
TEST_F(InputListControllerTest, AFolderWhoseNameHoldsWildcardsGivesItsFiles)
{
    TempTree tree;
    // Both the chosen folder's name and its subfolder sub* hold wildcard characters. Both must be
    // walked as names, not used as patterns.
    const std::string folder = tree.dir("what? *");
    tree.file("what? */a.txt");
    tree.dir("what? */sub*");
    tree.file("what? */sub*/b.txt");
    const QStringList expected{q(folder + "/a.txt"), q(folder + "/sub*/b.txt")};
    struct Case {
        const char* name;
        std::function<void(Session&)> add;
    };
    const Case cases[] = {
        {"chosen in the folder command",
         [&](Session& s) {
             s.dialogs.inputs.push_back(QStringLiteral("txt"));
             s.dialogs.folderResults.push_back(q(folder));
             s.window.inputListController().PushButton4_Click();
         }},
        {"dropped",
         [&](Session& s) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(q(folder))});
             EXPECT_TRUE(dragAndDrop(s.window, &data));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        c.add(s);
        EXPECT_EQ(s.window.inputList().paths(), expected);
        // No message: the chosen root is walked although its name holds "?", and sub* is walked
        // although its name holds "*".
        EXPECT_EQ(s.dialogs.messageTexts(), QStringList());
    }
}

// Issue 9: the folder command and drops left folders and files out without a word.
TEST_F(InputListControllerTest, FolderCommandAndDropsTellWhatTheyLeftOut)
{
    TempTree tree;
    tree.file("a.txt");
    tree.dir("bad\x01" "dir");
    tree.file("bad\x01" "dir/x.txt");
    tree.dir("why?");
    tree.file("why?/y.txt");
    tree.file("star*.txt");
    const QString loose = q(tree.file("loose.txt"));
    const QString root = q(tree.root());
    // The two folders are expected in the root's listing order, each shown with a trailing slash.
    QStringList folders;
    for (const std::string& name : TempTree::listed(tree.root()))
        if (name == "bad\x01" "dir" || name == "why?")
            folders << root + u'/' + q(name) + QStringLiteral("/ (the folder's name holds a control character or \"?\")");
    const QString wildcard = root + QStringLiteral("/star*.txt (the file's name holds \"*\" or \"?\")");
    struct Case {
        const char* name;
        std::function<void(Session&)> add;
        // The folder command adds a.txt and loose.txt, which is 2. The drop walks the root with
        // "*.*" to get the same 2 and appends the dropped loose.txt again, which is 3. Both cases
        // leave out the same three names: the two folders and star*.txt.
        int added;
    };
    const Case cases[] = {
        {"the folder command",
         [&](Session& s) {
             s.dialogs.inputs.push_back(QStringLiteral("txt"));
             s.dialogs.folderResults.push_back(root);
             s.window.inputListController().PushButton4_Click();
             EXPECT_EQ(s.window.pointer(), PointerStyle::Default);
         },
         2},
        {"a drop of the folder and a file",
         [&](Session& s) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(root), QUrl::fromLocalFile(loose)});
             EXPECT_TRUE(dragAndDrop(s.window, &data));
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        c.add(s);
        EXPECT_EQ(s.window.inputList().Count(), c.added);
        const QStringList texts = s.dialogs.messageTexts();
        ASSERT_EQ(texts.size(), 1);
        // The count picks the plural, so 2 gives "2 files were added" and a count of 1 would give
        // "1 file was added". Each left-out name follows on its own \r line, the folders before
        // the file.
        EXPECT_EQ(texts[0], QStringLiteral("%1 file%2 added to the list. 3 names were left out:\r")
                                .arg(c.added)
                                .arg(c.added == 1 ? QStringLiteral(" was") : QStringLiteral("s were"))
                                + folders.join(u'\r') + u'\r' + wildcard);
        // The left-out report comes through the window's plain message, with the program's title,
        // an Ok button and no icon.
        const testing::ShownBox& box = s.dialogs.shown.back();
        EXPECT_EQ(box.title, QStringLiteral("Tallyweave"));
        EXPECT_EQ(box.icon, MessageIcon::None);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
    }
}

TEST_F(InputListControllerTest, DropsAreTakenAsACopyAndAlsoWhileBusy)
{
    TempTree tree;
    const std::string file = tree.file("a.txt");
    struct Case {
        const char* name;
        Qt::DropActions offered;
        bool accepted;
        Qt::DropAction answered;
    };
    const Case cases[] = {
        {"copy or move offered", Qt::CopyAction | Qt::MoveAction, true, Qt::CopyAction},
        {"link offered", Qt::LinkAction | Qt::MoveAction, true, Qt::LinkAction},
        // Taking a move would let the file manager delete the files it handed over.
        {"only move offered", Qt::MoveAction, false, Qt::MoveAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        // The hourglass makes the window busy. The drop must be taken anyway.
        s.window.setPointer(PointerStyle::Hourglass);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(q(file))});
        // The answered action is compared only for accepted drops.
        Qt::DropAction answered = Qt::IgnoreAction;
        EXPECT_EQ(dragAndDrop(s.window, &data, c.offered, &answered), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(answered, c.answered);
        }
        EXPECT_EQ(s.window.inputList().Count(), c.accepted ? 1 : 0);
        // Unlike the folder command, a drop never touches the pointer.
        EXPECT_EQ(s.window.pointer(), PointerStyle::Hourglass);
    }
}

TEST_F(InputListControllerTest, DraggingARowSwapsItWithEachRowThePointerReaches)
{
    struct Case {
        const char* name;
        QStringList rows;
        int pressOn;
        std::vector<int> movesOver;
        Qt::MouseButtons held;
        QStringList expectedRows;
        int expectedSelected;
    };
    const QString A = QStringLiteral("/t/A"), B = QStringLiteral("/t/B"), C = QStringLiteral("/t/C"),
                  D = QStringLiteral("/t/D");
    // Each move over a row swaps the dragged row with it. Jumping from 1 to 3 swaps A and C at
    // once, giving C, B, A, D. In the "passing" case, row 2 holds the same text as the dragged
    // row, so the move over it swaps nothing, though the selection follows to 2. The move over 3
    // then swaps rows 1 and 3, giving B, A, A, C.
    const Case cases[] = {
        {"steady move from row 1 to row 4", {A, B, C, D}, 1, {1, 2, 3, 4}, Qt::LeftButton, {B, C, D, A}, 4},
        {"jump from row 1 to row 3", {A, B, C, D}, 1, {3}, Qt::LeftButton, {C, B, A, D}, 3},
        {"steady move from row 4 up to row 1", {A, B, C, D}, 4, {3, 2, 1}, Qt::LeftButton, {D, A, B, C}, 1},
        {"there and back", {A, B, C, D}, 2, {3, 2}, Qt::LeftButton, {A, B, C, D}, 2},
        {"a row with the same text is never swapped", {A, A, B, C}, 1, {2}, Qt::LeftButton, {A, A, B, C}, 2},
        {"passing a row with the same text", {A, A, B, C}, 1, {2, 3}, Qt::LeftButton, {B, A, A, C}, 3},
        {"a plain click", {A, B, C, D}, 2, {}, Qt::LeftButton, {A, B, C, D}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        s.window.inputList().AppendPaths(c.rows);
        press(s.window, c.pressOn);
        for (int row : c.movesOver)
            moveTo(s.window, row, c.held);
        // The release falls on the last row reached, or on the pressed row for a plain click.
        release(s.window, c.movesOver.empty() ? c.pressOn : c.movesOver.back());
        EXPECT_EQ(s.window.inputList().paths(), c.expectedRows);
        EXPECT_EQ(selectedRow(s.window), c.expectedSelected);
    }
}

TEST_F(InputListControllerTest, MovingWithoutAButtonHeldChangesNothing)
{
    const QStringList rows{QStringLiteral("/t/A"), QStringLiteral("/t/B"), QStringLiteral("/t/C")};
    Session s(programFolder.path());
    s.window.show();
    s.window.inputList().AppendPaths(rows);
    press(s.window, 1);
    release(s.window, 1);
    // After the release the drag has ended, so moves without a button neither swap rows nor move
    // the selection.
    moveTo(s.window, 2, Qt::NoButton);
    moveTo(s.window, 3, Qt::NoButton);
    EXPECT_EQ(s.window.inputList().paths(), rows);
    EXPECT_EQ(selectedRow(s.window), 1);

    // A move never starts a drag by itself, not even after an earlier drag.
    press(s.window, 1);
    moveTo(s.window, 2);
    release(s.window, 2);
    moveTo(s.window, 3, Qt::NoButton);
    // Only the drag between press and release swapped rows 1 and 2.
    EXPECT_EQ(s.window.inputList().paths(), (QStringList{rows[1], rows[0], rows[2]}));
}

TEST_F(InputListControllerTest, TheListShowsTheDragPointerFromAPressUntilTheRelease)
{
    struct Case {
        const char* name;
        bool pictureBesideProgram;
        Qt::CursorShape whileDragging;
    };
    const Case cases[] = {
        {"drag.ico beside the program", true, Qt::BitmapCursor},
        {"no drag.ico: the closed hand", false, Qt::ClosedHandCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        if (c.pictureBesideProgram) {
            // A 32 by 32 picture saved as drag.ico beside the program becomes a bitmap cursor.
            // Without it the controller falls back to the closed hand.
            QImage picture(32, 32, QImage::Format_ARGB32);
            picture.fill(Qt::darkBlue);
            ASSERT_TRUE(picture.save(folder.filePath(QStringLiteral("drag.ico")), "ICO"));
        }
        Session s(folder.path());
        s.window.show();
        s.window.inputList().AppendPaths({QStringLiteral("/t/A"), QStringLiteral("/t/B")});
        press(s.window, 1);
        // The cursor is set at the press, through the view's pressed signal, before any move.
        EXPECT_EQ(s.window.listView1()->viewport()->cursor().shape(), c.whileDragging);
        moveTo(s.window, 2);
        EXPECT_EQ(s.window.listView1()->viewport()->cursor().shape(), c.whileDragging);
        release(s.window, 2);
        // The release puts the arrow back.
        EXPECT_EQ(s.window.listView1()->viewport()->cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(InputListControllerTest, AnExchangeScrollsByHowHighThePointerStandsOnTheScreen)
{
    struct Case {
        const char* name;
        int screenY;
        int from;  // rows counted from the top visible row (0)
        int to;
        int scrolled;  // rows the list moved: -1 up, +1 down
    };
    // The list shows only a few of its rows; each case starts with row 11 at the top.
    const Case cases[] = {
        {"high on the screen: the row above comes into view", 304, 1, 0, -1},
        {"at 305 nothing scrolls", 305, 1, 0, 0},
        {"at 364 nothing scrolls", 364, 1, 0, 0},
        {"low on the screen: the row below comes into view", 365, -2, -1, +1},
        {"low on the screen but the next row is visible already", 365, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        QTableView* view = s.window.listView1();
        // The numbers are padded to two digits so each path can be rebuilt from its row number.
        for (int i = 1; i <= 40; ++i)
            s.window.inputList().AppendPath(QStringLiteral("/t/file%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        QCoreApplication::processEvents();
        view->scrollTo(s.window.inputList().index(10, 0), QAbstractItemView::PositionAtTop);
        const int top = view->rowAt(0) + 1;
        ASSERT_EQ(top, 11);
        // The last row seen whole, numbered from 1.
        const int lowest = view->rowAt(view->viewport()->height() - 1);
        const bool cut = view->rowViewportPosition(lowest) + view->rowHeight(lowest) > view->viewport()->height();
        const int bottom = cut ? lowest : lowest + 1;
        ASSERT_GT(bottom, top + 2);
        const int first = view->verticalScrollBar()->value();
        // Negative offsets count back from the bottom whole row: -1 is that row itself and -2 the
        // row above it.
        const int from = c.from >= 0 ? top + c.from : bottom + 1 + c.from;
        const int to = c.to >= 0 ? top + c.to : bottom + 1 + c.to;

        // The controller reads the pointer's screen height from QCursor::pos(), not from the
        // event, so it is placed here before the drag.
        QCursor::setPos(200, c.screenY);
        press(s.window, from);
        moveTo(s.window, to);
        release(s.window, to);
        // The dragged row's path must now stand at the target row.
        EXPECT_EQ(s.window.inputList().PathAt(to), QStringLiteral("/t/file%1.txt").arg(from, 2, 10, QLatin1Char('0')));
        // The scroll bar is expected to move one step per row scrolled.
        EXPECT_EQ(view->verticalScrollBar()->value() - first, c.scrolled);
    }
}

// Issue 9: a row dragged steadily down a list longer than it shows. Only the described
// scrolling moves the list: none mid-screen, one row per exchange low on the screen.
TEST_F(InputListControllerTest, DraggingARowSteadilyDownALongListScrollsOnlyAsDescribed)
{
    const QStringList rows = {QStringLiteral("/t/one"), QStringLiteral("/t/two"), QStringLiteral("/t/three"),
                              QStringLiteral("/t/four"), QStringLiteral("/t/big"), QStringLiteral("/t/A"),
                              QStringLiteral("/t/B"), QStringLiteral("/t/C")};
    struct Case {
        const char* name;
        int screenY;
        int step;  // pixels the pointer moves down between two move events
        QStringList expected;
        bool scrolled;
    };
    const QStringList toTheEnd = {QStringLiteral("/t/two"), QStringLiteral("/t/three"), QStringLiteral("/t/four"),
                                  QStringLiteral("/t/big"), QStringLiteral("/t/A"), QStringLiteral("/t/B"),
                                  QStringLiteral("/t/C"), QStringLiteral("/t/one")};
    // Nothing scrolls: the row goes as far as the last row the list shows, partly.
    const QStringList toTheLastShown = {QStringLiteral("/t/two"), QStringLiteral("/t/three"),
                                        QStringLiteral("/t/four"), QStringLiteral("/t/big"), QStringLiteral("/t/one"),
                                        QStringLiteral("/t/A"), QStringLiteral("/t/B"), QStringLiteral("/t/C")};
    const Case cases[] = {
        {"mid-screen, slowly", 330, 2, toTheLastShown, false},
        {"mid-screen", 330, 4, toTheLastShown, false},
        {"low on the screen, slowly", 400, 2, toTheEnd, true},
        {"low on the screen", 400, 3, toTheEnd, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        s.window.show();
        s.window.inputList().AppendPaths(rows);
        QTableView* view = s.window.listView1();
        QWidget* viewport = view->viewport();
        QCoreApplication::processEvents();
        // The list shows between four and five of its eight rows.
        const int rowHeight = view->rowHeight(0);
        // Between four and five of the eight rows are shown, so row 5 is cut off and rows 6 to 8
        // are out of view.
        ASSERT_GT(viewport->height(), 4 * rowHeight);
        ASSERT_LT(viewport->height(), 5 * rowHeight);

        QCursor::setPos(200, c.screenY);
        press(s.window, 1);
        const auto moveAt = [&](int y) {
            // Always at x 40 with the left button held, so each event is a drag move.
            const QPointF at(40, y);
            QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
            QCoreApplication::processEvents();
        };
        // Down to the last pixel the list shows, then held there while the list scrolls on.
        for (int y = rowHeight / 2; y < viewport->height(); y += c.step)
            moveAt(y);
        // Low on the screen, each swap scrolls the next row under the held pointer, and the
        // following move carries "one" on to the end. Mid-screen nothing scrolls, so "one" stops
        // at row 5, the last row shown.
        for (int i = 0; i < 8; ++i)
            moveAt(viewport->height() - 1);
        mouse(s.window, QEvent::MouseButtonRelease, 8, Qt::NoButton);

        EXPECT_EQ(s.window.inputList().paths(), c.expected);
        EXPECT_EQ(view->verticalScrollBar()->value() > 0, c.scrolled);
    }
}

// Issue 9: Qt's own auto-scroll also scrolled a row that was pressed and held at the list's
// edge into view half a second later; the pointer, not moved, was then over another row, and
// the next move exchanged the dragged row with it.
TEST_F(InputListControllerTest, APressedRowHeldStillAtTheEdgeDoesNotScrollTheList)
{
    Session s(programFolder.path());
    s.window.show();
    for (const char* name : {"one", "two", "three", "four", "big", "A", "B", "C"})
        s.window.inputList().AppendPath(QStringLiteral("/t/") + QLatin1String(name));
    QTableView* view = s.window.listView1();
    QWidget* viewport = view->viewport();
    QCoreApplication::processEvents();
    const QStringList before = s.window.inputList().paths();
    // Row 5 is the last row shown, and only in part.
    const int y = viewport->height() - 2;
    ASSERT_EQ(view->rowAt(y), 4);
    ASSERT_GT(view->rowViewportPosition(4) + view->rowHeight(4), viewport->height());

    QCursor::setPos(200, 330);  // mid-screen: an exchange scrolls nothing
    const auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF at(40, y);
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    // Waiting longer than a double-click interval leaves time for an auto-scroll to happen. With
    // Qt's auto-scroll off, nothing scrolls.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    // The move at the same point hits the pressed row itself, whose text equals its own, so a swap
    // could happen only if the list had scrolled under the pointer.
    send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);

    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(s.window.inputList().paths(), before);
}

TEST_F(InputListControllerTest, FirstStartStoresTheScrambledSampleListOnce)
{
    QDir(programFolder.path()).mkdir(QStringLiteral("Samples"));
    const std::string samples = programFolder.filePath(QStringLiteral("Samples")).toStdString();
    for (const char* name : {"b.txt", "a.txt", "page.html"})
        QFile(q(samples + "/" + name)).open(QIODevice::WriteOnly);
    QStringList expected;
    for (const std::string& name : TempTree::listed(samples))
        expected << programFolder.path() + QStringLiteral("/Samples/") + q(name);

    Session s(programFolder.path());
    const QString stored = s.settings.readBack(QStringLiteral("Snapshot"));
    // The stored text unscrambles to the samples' paths joined by "|", in listing order, and does
    // not equal that joined text as stored.
    EXPECT_EQ(q(filelist::UnscrambleText(stored.toLatin1().toStdString())), expected.join(u'|'));
    EXPECT_NE(stored, expected.join(u'|'));
    EXPECT_TRUE(s.dialogs.shown.empty());

    // Stored once: a start with a list already stored keeps it, an empty one is built again.
    struct Case {
        const char* name;
        QString before;
        QString after;
    };
    // A scrambled path elsewhere stands for a list already stored by an earlier start.
    const QString other = q(filelist::ScrambleText("/elsewhere/Samples/x.txt"));
    const Case cases[] = {
        {"a stored list is kept", other, other},
        {"an empty list is built again", QString(), stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are written before Form_Load runs, which Session would not allow, so the
        // window is built by hand.
        TempSettings settings;
        settings.store().write(QStringLiteral("Snapshot"), c.before);
        ScriptedDialogs dialogs;
        testing::FakePlatform platform;
        MainWindow window(dialogs, settings.store(), platform, programFolder.path());
        window.Form_Load();
        // An empty stored value counts as missing and is built again.
        EXPECT_EQ(settings.readBack(QStringLiteral("Snapshot")), c.after);
    }

    // Without a Samples folder an empty list is stored.
    QTemporaryDir bare;
    Session without(bare.path());
    // Without a Samples folder the key is still written, with an empty value.
    EXPECT_TRUE(without.settings.hasKey(QStringLiteral("Snapshot")));
    EXPECT_EQ(without.settings.readBack(QStringLiteral("Snapshot")), QString());
}

TEST_F(InputListControllerTest, LoadingSamplesListsEachOnceAsksEachTimeAndSetsLengthFour)
{
    QDir(programFolder.path()).mkdir(QStringLiteral("Samples"));
    const QString samples = programFolder.filePath(QStringLiteral("Samples"));
    for (const char* name : {"one.txt", "two.txt", "three.html"})
        QFile(samples + u'/' + QLatin1String(name)).open(QIODevice::WriteOnly);
    QStringList all;
    for (const std::string& name : TempTree::listed(samples.toStdString()))
        all << samples + u'/' + q(name);

    struct Case {
        const char* name;
        Answer answer;
        QStringList opened;
    };
    const Case cases[] = {
        {"No", Answer::No, {}},
        {"Yes opens the Samples folder", Answer::Yes, {samples + u'/'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(programFolder.path());
        // The user's own choice before: lengths 3, 7 and 8, a dimmed 9, typed lengths, and one
        // sample already listed by hand between other files.
        s.window.check1(1)->click();
        s.window.check1(7)->setTristate(true);
        s.window.check1(7)->setCheckState(Qt::PartiallyChecked);
        s.window.text1()->setText(QStringLiteral("20, 21"));
        // all[1] is already listed, so ContainsPath skips it. The second click finds every sample
        // listed and adds nothing.
        s.window.inputList().AppendPaths({QStringLiteral("/mine/x.txt"), all[1]});
        // One answer for each of the two clicks.
        s.dialogs.answers = {c.answer, c.answer};

        s.window.inputListController().PushButton11_Click();
        s.window.inputListController().PushButton11_Click();

        EXPECT_EQ(s.window.inputList().paths(),
                  (QStringList{QStringLiteral("/mine/x.txt"), all[1], all[0], all[2]}));
        ASSERT_EQ(s.dialogs.shown.size(), 2u);
        for (const auto& box : s.dialogs.shown) {
            EXPECT_EQ(box.text, kSamplesQuestion);
            EXPECT_EQ(box.title, QStringLiteral("Tallyweave"));
            EXPECT_EQ(box.buttons, MessageButtons::YesNo);
            EXPECT_EQ(box.icon, MessageIcon::None);
        }
        // On Yes each of the two clicks opens the folder, with a trailing slash.
        EXPECT_EQ(s.platform.openedFolders, c.answer == Answer::Yes ? c.opened + c.opened : QStringList());
        // Box 2 alone is ticked. Every other box, including the partially checked box 7, is set to
        // 0.
        EXPECT_EQ(tickedLengths(s.window), std::vector<int>{4});
        EXPECT_EQ(s.window.text1()->text(), QString());
        // The reset is stored like any change the user makes.
        EXPECT_EQ(s.settings.readBack(QStringLiteral("Phrases2")), QStringLiteral("1"));
        EXPECT_EQ(s.settings.readBack(QStringLiteral("Phrases5")), QStringLiteral("0"));
        EXPECT_EQ(s.settings.readBack(QStringLiteral("Phrases7")), QStringLiteral("0"));
        EXPECT_EQ(s.settings.readBack(QStringLiteral("Text1")), QString());
    }
}

TEST_F(InputListControllerTest, SamplesThatAreGoneOrStoredForAnotherFolderAreSkipped)
{
    QDir(programFolder.path()).mkdir(QStringLiteral("Samples"));
    const QString samples = programFolder.filePath(QStringLiteral("Samples"));
    for (const char* name : {"kept.txt", "removed.txt"})
        QFile(samples + u'/' + QLatin1String(name)).open(QIODevice::WriteOnly);
    {
        Session s(programFolder.path());
        // The sample list was stored at start-up, so removed.txt is still in it. PathExists keeps
        // it out of the list.
        ASSERT_TRUE(QFile::remove(samples + QStringLiteral("/removed.txt")));
        s.window.inputListController().PushButton11_Click();
        EXPECT_EQ(s.window.inputList().paths(), QStringList{samples + QStringLiteral("/kept.txt")});
    }

    // The program folder moved: the stored paths name the old place, so nothing is listed,
    // while Yes opens the Samples folder at the new place.
    Session moved(programFolder.path());
    moved.settings.store().write(QStringLiteral("Snapshot"),
                                 q(filelist::ScrambleText("/old/place/Samples/kept.txt")));
    moved.dialogs.answers = {Answer::Yes};
    // The folder that opens is built from the program folder, not from the stored paths.
    moved.window.inputListController().PushButton11_Click();
    EXPECT_EQ(moved.window.inputList().Count(), 0);
    EXPECT_EQ(moved.platform.openedFolders, QStringList{samples + u'/'});
    // The lengths are reset even when no sample was listed.
    EXPECT_EQ(tickedLengths(moved.window), std::vector<int>{4});
}

}  // namespace
}  // namespace tallyweave::app
