// The three outputs of the results, driven through the window's buttons with scripted dialogs,
// a clipboard in memory and a recording spreadsheet.
#include "app/results_controller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/result_table_model.h"
#include "app/run_controller.h"
#include "filelist/input_file_list.h"
#include "output/handlers.h"
#include "output/testing/qt_printers.h"
#include "output/testing/recording_spreadsheet.h"
#include "output/xlsx_spreadsheet.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"

namespace tallyweave::app {

// Google Test looks up a PrintTo overload next to the type to print values in failure messages;
// PointerStyle has no names to show here, so its number is printed.
void PrintTo(PointerStyle style, std::ostream* os)
{
    *os << "pointer style " << static_cast<int>(style);
}

namespace {

using output::testing::RecordingSpreadsheet;
using testing::ScriptedDialogs;
using testing::ShownBox;
using testing::TempSettings;

// The title of the boxes that report a failed step; the tests use it to tell error boxes from
// ordinary messages and from the overwrite question.
const QString kErrorTitle = QStringLiteral("Application Error");
// Expected after every copy, including one from an empty table; the "\r\r" between its sentences
// is part of the exact comparison.
const QString kCopiedMessage = QStringLiteral(
    "Results have been copied to the clipboard.\r\rClick a text area where you normally type and "
    "press Ctrl+V to paste the clipboard.");
// Shown by the spreadsheet test before anything else; the handler's own message below follows it,
// so a missing program gives both in this order.
const QString kMissingTestMessage = QStringLiteral(
    "Excel is not installed on this computer. You need to have it installed to use this software "
    "without error.");
const QString kMissingHandlerMessage = QStringLiteral(
    "Excel is not installed on this computer. You need to have it installed to use this feature.");

// One row to put in the model: phrase, word count and frequency go into the table, and ticked sets
// the row's check after the rows are in.
struct Row {
    const char* phrase;   // as counted, without the table's leading space
    std::uint32_t words;
    std::uint64_t count;
    bool ticked;
};

// While alive, the process works as the user "nobody" when it runs as root, so the file
// system refuses for real what an ordinary user may not do.
class Unprivileged {
public:
    // Works only when the effective user is root. The group is changed before the user, because
    // once the effective user is no longer root the group change would be refused.
    Unprivileged()
    {
        if (::geteuid() == 0) {
            m_switched = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
            EXPECT_TRUE(m_switched);
        }
    }
    // Undoes the switch in reverse order: the user becomes root again first, since only root may
    // then set the group back.
    ~Unprivileged()
    {
        if (m_switched) {
            EXPECT_EQ(::seteuid(0), 0);
            EXPECT_EQ(::setegid(0), 0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    // True only when both switches succeeded, so the destructor restores nothing it did not
    // change.
    bool m_switched = false;
};

// A file that cannot be opened reads as "<missing>", so an absent file never compares equal to
// expected empty output.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// ASSERT in a void helper ends only this helper on failure, not the calling test; the test then
// goes on and fails at a later check.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The second line of an error box: location and step.
QString errorLine(const ShownBox& box)
{
    return box.text.section(QStringLiteral("\r\n"), 1).section(u'\r', 0, 0);
}

// The location line the tests expect for a failed step of the named handler. The step number is
// the one StepTrap was given for the step that failed.
QString errorLineFor(const char* handler, int step)
{
    return QStringLiteral("in TallyweaveProj2021/08/31.Form1.%1 at line %2").arg(QLatin1String(handler)).arg(step);
}

// Each test gets a freshly loaded main window over scripted dialogs, in-memory settings, a fake
// platform and two temporary folders: one for the program and one for the files a test writes.
class ResultsOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The members the window refers to are declared before it, so they are destroyed after it.
        // Members go in reverse order of declaration, and window is last.
        window = std::make_unique<MainWindow>(dialogs, settings.store(), platform, programFolder.path());
        window->Form_Load();
        // Loading shows no box, so every test counts shown boxes from zero.
        ASSERT_TRUE(dialogs.shown.empty());
        ASSERT_TRUE(files.isValid());
        // Other users may pass through, so a test can work as one of them.
        ASSERT_EQ(::chmod(QFile::encodeName(files.path()).constData(), 0755), 0);
        // Known text on the clipboard shows whether an output left it untouched, emptied it or
        // replaced it.
        platform.memoryClipboard.text = QStringLiteral("held before");
        // Each spreadsheet the handler makes forwards to the fixture's one recording sheet, so the
        // calls stay readable after the handler has destroyed its object. The counter shows
        // whether an export got as far as starting a program.
        platform.makeSpreadsheet = [this] {
            ++spreadsheetsMade;
            return std::make_unique<output::testing::ForwardingSpreadsheet>(sheet);
        };
    }

    // Puts the rows in, then sets each row's check by its index in the given list.
    void setRows(const std::vector<Row>& rows)
    {
        engine::PhraseRows phrases;
        for (const Row& r : rows)
            phrases.append(r.phrase, r.words, r.count);
        window->results().setRows(std::move(phrases));
        for (std::size_t i = 0; i < rows.size(); ++i)
            window->results().setChecked(static_cast<int>(i), rows[i].ticked);
    }

    // Enough rows that an output yields to the event queue before it ends, which lets a timer act
    // in the middle of it. Row i has count i + 2, so count 3 gives counts 2, 3 and 4.
    void setManyRows(int count)
    {
        engine::PhraseRows rows;
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            rows.append("phrase number " + std::to_string(i), 3, 2 + static_cast<std::uint64_t>(i));
        window->results().setRows(std::move(rows));
    }

    // Button numbers as the tests use them: 6 saves, 8 copies, 2 exports, 9 clears the list and 7
    // starts a counting run.
    void click(int button) { window->pushButton(button)->click(); }

    TempSettings settings;
    ScriptedDialogs dialogs;
    testing::FakePlatform platform;
    QTemporaryDir programFolder;
    QTemporaryDir files;
    RecordingSpreadsheet sheet;
    int spreadsheetsMade = 0;
    std::unique_ptr<MainWindow> window;
};

// The example of the results file: ' the cat' (2, 2) and ' cat sat' (2, 3).
const std::vector<Row> kSaveExample = {{"the cat", 2, 2, false}, {"cat sat", 2, 3, true}};
// The example of the copy: ' a b c' (3, 2) and ' the cat' (2, 12).
const std::vector<Row> kCopyExample = {{"a b c", 3, 2, true}, {"the cat", 2, 12, true}};
// The example of the export: ' a b c' (3, 2) ticked, ' x y' (2, 3) not, ' the cat' (2, 12) ticked.
const std::vector<Row> kExportExample = {{"a b c", 3, 2, true}, {"x y", 2, 3, false}, {"the cat", 2, 12, true}};

// Each case puts its rows in, scripts one path and one dialog type, saves and compares the bytes
// written.
TEST_F(ResultsOutputsTest, SaveWritesThePhraseOfEveryRowWithCrLf)
{
    // The types of the save dialog: 0 text, 1 tab-separated, 2 comma-separated, 3 all files.
    struct Case {
        const char* name;
        std::vector<Row> rows;
        const char* fileName;
        QByteArray bytes;
        // 0 is the first type of the filter, "Text Files".
        int type = 0;
        const char* savedAs = nullptr;  // the name written, when it is not fileName
    };
    // Tab-separated output has a header and "\n" line ends, comma-separated has "\r\n". Both write
    // the phrase without the leading space, where the text format keeps it.
    const QByteArray exampleTsv("phrase\twords\tfrequency\nthe cat\t2\t2\ncat sat\t2\t3\n");
    const QByteArray exampleCsv("phrase,words,frequency\r\nthe cat,2,2\r\ncat sat,2,3\r\n");
    // The last field, when set, is the name actually written: an extension is added only to a name
    // without one, chosen with a type that has counts.
    const Case cases[] = {
        {"the example, 20 bytes", kSaveExample, "results.txt", " the cat\r\n cat sat\r\n"},
        {"an empty table gives 0 bytes", {}, "empty.txt", ""},
        {"counts are never written", {{"the cat", 2, 7000, true}, {"cat sat", 2, 12, true}}, "counts.txt",
         " the cat\r\n cat sat\r\n"},
        // Issue 17: a name without an extension got none, whatever the type chosen.
        {"text chosen, a name without extension is kept as typed", kSaveExample, "noext",
         " the cat\r\n cat sat\r\n", 0},
        {"tab-separated chosen, a name without extension gets .tsv", kSaveExample, "tabbed", exampleTsv, 1,
         "tabbed.tsv"},
        {"comma-separated chosen, a name without extension gets .csv", kSaveExample, "commas", exampleCsv, 2,
         "commas.csv"},
        {"a hidden file's name without extension gets one", kSaveExample, ".hidden", exampleTsv, 1, ".hidden.tsv"},
        {"all files, a name without extension is kept as typed", kSaveExample, "plain", " the cat\r\n cat sat\r\n",
         3},
        {"text outside ASCII is written as UTF-8", {{"café über", 2, 2, false}}, "utf8.txt",
         QByteArray(" caf\xc3\xa9 \xc3\xbc" "ber\r\n")},
        // Issue 17: with "All Files" or a type the name does not match, the file held the
        // chosen type's format whatever the extension typed.
        {"all files, .tsv typed: tab-separated with counts", kSaveExample, "results.tsv", exampleTsv, 3},
        {"all files, .csv typed: comma-separated with counts", kSaveExample, "x.csv", exampleCsv, 3},
        {"all files, another extension: the phrases alone", kSaveExample, "results.dat", " the cat\r\n cat sat\r\n", 3},
        {"text chosen, .csv typed: the extension decides", kSaveExample, "typed.csv", exampleCsv, 0},
        {"tab-separated chosen, .txt typed: the extension decides", kSaveExample, "other.txt",
         " the cat\r\n cat sat\r\n", 1},
        {"comma-separated chosen, .TSV typed in capitals", kSaveExample, "CAPS.TSV", exampleTsv, 2},
        {"comma-separated chosen, a name it matches in capitals", kSaveExample, "MATCH.CSV", exampleCsv, 2},
        // The rows with their counts, the type chosen in the dialog deciding the format.
        {"tab-separated with counts", {{"the cat", 2, 2, false}, {"caf\u00e9 \"x\"", 2, 7000, true}}, "counts.tsv",
         QByteArray("phrase\twords\tfrequency\nthe cat\t2\t2\ncaf\xc3\xa9 \"x\"\t2\t7000\n"), 1},
        {"comma-separated with counts, quoted as RFC 4180 asks",
         {{"a,b c", 2, 2, false}, {"say \"hi\"", 2, 3, false}, {"=1+2 @x", 2, 12, false}}, "counts.csv",
         QByteArray("phrase,words,frequency\r\n\"a,b c\",2,2\r\n\"say \"\"hi\"\"\",2,3\r\n=1+2 @x,2,12\r\n"), 2},
        {"comma-separated, an empty table: the header alone", {}, "empty.csv",
         QByteArray("phrase,words,frequency\r\n"), 2},
        {"a name the type does not match: its extension decides", kSaveExample, "typed.txt",
         " the cat\r\n cat sat\r\n", 2},
    };
    // The cases share one window, so each clears the record of shown boxes and pushes its own path
    // and type onto the scripted dialog's queues.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        setRows(c.rows);
        const QString path = files.filePath(QString::fromLatin1(c.fileName));
        dialogs.saveResults.push_back(path);
        dialogs.saveTypes.push_back(c.type);

        click(6);

        // With an extension added, the name as typed must not exist as well: only one file is
        // written.
        if (c.savedAs) {
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_EQ(readFile(files.filePath(QString::fromLatin1(c.savedAs))), c.bytes);
        } else {
            EXPECT_EQ(readFile(path), c.bytes);
        }
        ASSERT_EQ(dialogs.shown.size(), 1u);  // the save dialog alone: no message on success
        EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("save"));
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Save"));
        EXPECT_EQ(dialogs.shown[0].text,
                  QStringLiteral("Text Files (*.txt)|*.txt|Tab-Separated Values With Counts (*.tsv)|*.tsv|"
                                 "Comma-Separated Values With Counts (*.csv)|*.csv|All Files (*.*)|*.*|"));
        // No counting run works here, so the save ends with the arrow, not the hourglass.
        EXPECT_EQ(window->pointer(), PointerStyle::Arrow);
    }
}

// Custom is a style the save itself never sets, so any change to the pointer would show.
TEST_F(ResultsOutputsTest, SaveCancelledWritesNothingAndLeavesThePointer)
{
    setRows(kSaveExample);
    window->setPointer(PointerStyle::Custom);
    click(6);  // no path scripted: the dialog is cancelled
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("save"));
    // Nothing is written, not even a temporary file.
    EXPECT_TRUE(QDir(files.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_EQ(window->pointer(), PointerStyle::Custom);
}

TEST_F(ResultsOutputsTest, SaveOverAnExistingFileAsksFirstAndOnlyYesReplacesIt)
{
    // 200 bytes, longer than the 20 of the new content, so an overwrite that kept the old tail
    // would not compare equal.
    const QByteArray old(200, 'o');
    struct Case {
        const char* name;
        Answer answer;
        QByteArray bytes;
        PointerStyle pointer;
    };
    // No returns before the hourglass and leaves Custom; Yes runs to the end and leaves the arrow.
    const Case cases[] = {
        {"No leaves the file unchanged", Answer::No, old, PointerStyle::Custom},
        {"Yes replaces its whole content", Answer::Yes, " the cat\r\n cat sat\r\n", PointerStyle::Arrow},
    };
    setRows(kSaveExample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        window->setPointer(PointerStyle::Custom);
        // A name with a space; the question shows the path as it is.
        const QString path = files.filePath(QStringLiteral("there already.txt"));
        writeFile(path, old);
        dialogs.saveResults.push_back(path);
        dialogs.answers.push_back(c.answer);

        click(6);

        ASSERT_EQ(dialogs.shown.size(), 2u);
        const ShownBox& question = dialogs.shown[1];
        // The question is the save dialog's follow-up, so it is the second box shown.
        EXPECT_EQ(question.text, QStringLiteral("Are you sure you wish to overwrite ") + path + QStringLiteral(" ?"));
        EXPECT_EQ(question.title, QStringLiteral("Tallyweave"));
        EXPECT_EQ(question.buttons, MessageButtons::YesNo);
        EXPECT_EQ(question.icon, MessageIcon::None);
        EXPECT_EQ(readFile(path), c.bytes);
        EXPECT_EQ(window->pointer(), c.pointer);
    }
}

// Issue 17: the extension the save adds is part of the name it asks about and replaces.
TEST_F(ResultsOutputsTest, ANameWithoutExtensionAsksAboutTheFileWithTheTypesExtension)
{
    // Typed without extension, saved as type 1 (tab-separated). The existing file that matters is
    // the one with ".tsv" added.
    const QString typed = files.filePath(QStringLiteral("counts"));
    const QString saved = typed + QStringLiteral(".tsv");
    writeFile(saved, "old");
    setRows(kSaveExample);
    dialogs.saveResults.push_back(typed);
    dialogs.saveTypes.push_back(1);
    dialogs.answers.push_back(Answer::Yes);
    click(6);
    // messageTexts lists message boxes only, not the save dialog; the one question names the file
    // with its added extension.
    EXPECT_EQ(dialogs.messageTexts(), QStringList{output::overwriteQuestion(saved)});
    EXPECT_EQ(readFile(saved), QByteArray("phrase\twords\tfrequency\nthe cat\t2\t2\ncat sat\t2\t3\n"));
    // The name as typed is never created.
    EXPECT_FALSE(QFile::exists(typed));
}

TEST_F(ResultsOutputsTest, TargetThatCannotBeWrittenGivesOneBoxForStep130AndKeepsTheOldFile)
{
    const QByteArray old("old results\r\n");
    struct Case {
        const char* name;
        std::function<QString()> prepare;  // returns the chosen path
        bool unprivileged;
        bool exists;                       // the overwrite question is asked
    };
    // A read-only folder stops only an ordinary user, so those cases run unprivileged. A missing
    // folder, or a file in the folder's place, fails for root too.
    const Case cases[] = {
        {"folder not writable, file read-only",
         [&] {
             const QString folder = files.filePath(QStringLiteral("locked"));
             EXPECT_TRUE(QDir().mkpath(folder));
             writeFile(folder + QStringLiteral("/results.txt"), old);
             EXPECT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/results.txt")).constData(), 0444), 0);
             // The folder is made read-only last, once the file inside it has been written.
             EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
             return folder + QStringLiteral("/results.txt");
         },
         true, true},
        {"folder not writable, no file there yet",
         [&] {
             const QString folder = files.filePath(QStringLiteral("locked2"));
             EXPECT_TRUE(QDir().mkpath(folder));
             EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
             return folder + QStringLiteral("/results.txt");
         },
         true, false},
        {"folder missing", [&] { return files.filePath(QStringLiteral("gone/results.txt")); }, false, false},
        {"folder is a file",
         [&] {
             writeFile(files.filePath(QStringLiteral("plain")), old);
             return files.filePath(QStringLiteral("plain/results.txt"));
         },
         false, false},
    };
    setRows(kSaveExample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        const QString path = c.prepare();
        // After the failure the folder must list the same entries, so no file, temporary or not,
        // is left beside the target. A missing folder lists nothing both times.
        const QStringList before = QDir(QFileInfo(path).path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        dialogs.saveResults.push_back(path);
        if (c.exists)
            dialogs.answers.push_back(Answer::Yes);
        // Starts at Default so a box that never appears shows up as a mismatch with Hourglass.
        PointerStyle pointerDuringBox = PointerStyle::Default;
        // Records the pointer while the error box is shown: the failure is reported inside the
        // writing step, before the arrow comes back.
        dialogs.onMessage = [&](const ShownBox& box) {
            if (box.title == kErrorTitle)
                pointerDuringBox = window->pointer();
        };

        if (c.unprivileged) {
            // Scoped to the click alone, so the checks and the cleanup run with the test's own
            // rights.
            const Unprivileged nobody;
            click(6);
        } else {
            click(6);
        }

        const QStringList texts = dialogs.messageTexts();
        // One box, the error, when no file was there; two when the overwrite question came first.
        ASSERT_EQ(texts.size(), c.exists ? 2 : 1);
        const ShownBox& box = dialogs.shown.back();
        EXPECT_EQ(box.title, kErrorTitle);
        EXPECT_EQ(box.icon, MessageIcon::Warning);
        EXPECT_EQ(errorLine(box), errorLineFor("PushButton6_Click", 130));
        // The box starts with the path and ": ", naming the target once.
        EXPECT_TRUE(box.text.startsWith(path + QStringLiteral(": "))) << box.text.toStdString();
        EXPECT_EQ(pointerDuringBox, PointerStyle::Hourglass);
        EXPECT_EQ(window->pointer(), PointerStyle::Arrow);
        if (c.exists) {
            EXPECT_EQ(readFile(path), old);
        }
        EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);
        dialogs.onMessage = nullptr;
    }
    ::chmod(QFile::encodeName(files.filePath(QStringLiteral("locked"))).constData(), 0755);
    ::chmod(QFile::encodeName(files.filePath(QStringLiteral("locked2"))).constData(), 0755);
}

// Issue 9: a folder where no new file can be made, while the file itself may be written, made
// the save fail with the file blamed ("r.txt: Operation not permitted", step 130).
TEST_F(ResultsOutputsTest, SaveIntoAFolderWhereNoNewFileCanBeMadeWritesTheFileInPlace)
{
    // The file itself may be written (0666), but its folder (0555) refuses new entries. The
    // expected result is the file rewritten in place.
    const QString folder = files.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/r.txt");
    // Longer than the new 20 bytes, so any old tail left in the file would fail the comparison
    // below.
    writeFile(path, "old results, longer than the new ones\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    setRows(kSaveExample);
    dialogs.saveResults.push_back(path);
    dialogs.answers.push_back(Answer::Yes);
    {
        const Unprivileged nobody;
        click(6);
    }
    // Only the question: no error box.
    EXPECT_EQ(dialogs.messageTexts(), QStringList{output::overwriteQuestion(path)});
    EXPECT_EQ(readFile(path), QByteArray(" the cat\r\n cat sat\r\n"));
    // Hidden entries are listed too, so a leftover temporary file starting with a dot would also
    // fail this check.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QStringLiteral("r.txt")});
    EXPECT_EQ(window->pointer(), PointerStyle::Arrow);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(ResultsOutputsTest, CopyPutsTheTickedRowsOnTheClipboardAndAlwaysSaysSo)
{
    // clears counts how often the clipboard was emptied before being written.
    struct Case {
        const char* name;
        std::vector<Row> rows;
        QString clipboard;
        int clears;
    };
    // The phrase is padded to width 8, then followed by tab, words, tab, count and CRLF. " a b c"
    // has 6 characters and gets 2 spaces; " the cat" has 8 and gets none. The width stays 8 when
    // only the short row is ticked.
    const Case cases[] = {
        {"both rows ticked", kCopyExample, QStringLiteral(" a b c  \t3\t2\r\n the cat\t2\t12\r\n"), 1},
        {"only the first row ticked: still padded to width 8",
         {{"a b c", 3, 2, true}, {"the cat", 2, 12, false}}, QStringLiteral(" a b c  \t3\t2\r\n"), 1},
        {"no row ticked: the clipboard is emptied", {{"a b c", 3, 2, false}, {"the cat", 2, 12, false}},
         QString(), 1},
        {"an empty table leaves the clipboard untouched", {}, QStringLiteral("held before"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // A new clipboard object resets its counters; its text is then set again.
        platform.memoryClipboard = {};
        platform.memoryClipboard.text = QStringLiteral("held before");
        setRows(c.rows);
        window->setPointer(PointerStyle::Custom);

        click(8);

        EXPECT_EQ(platform.memoryClipboard.text, c.clipboard);
        EXPECT_EQ(platform.memoryClipboard.clears, c.clears);
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, kCopiedMessage);
        EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Tallyweave"));
        EXPECT_EQ(dialogs.shown[0].buttons, MessageButtons::Ok);
        EXPECT_EQ(dialogs.shown[0].icon, MessageIcon::None);
        EXPECT_EQ(window->pointer(), PointerStyle::Custom);  // the copy never changes the pointer
    }
}

// Sheet cells are keyed by (row, column) from 1, with the header in row 1. The "Word Count"
// heading keeps its leading space.
TEST_F(ResultsOutputsTest, ExportSendsTheHeaderAndTickedRowsAtTheirPlaces)
{
    using Cells = std::map<std::pair<int, int>, QString>;
    const Cells header = {{{1, 1}, "Results"}, {{1, 2}, " Word Count"}, {{1, 3}, "Frequency"}};
    // Table rows 1 and 3 are ticked and land in sheet rows 2 and 4. The table's unticked row 2
    // leaves sheet row 3 empty.
    Cells example = header;
    example.insert({{{2, 1}, " a b c"}, {{2, 2}, "3"}, {{2, 3}, "2"},
                    {{4, 1}, " the cat"}, {{4, 2}, "2"}, {{4, 3}, "12"}});
    struct Case {
        const char* name;
        std::vector<Row> rows;
        Cells cells;
    };
    const Case cases[] = {
        {"the example: sheet row 3 stays empty", kExportExample, example},
        {"no row ticked: the header row alone", {{"a b c", 3, 2, false}, {"x y", 2, 3, false}}, header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        sheet = RecordingSpreadsheet();
        setRows(c.rows);
        PointerStyle pointerAtStart = PointerStyle::Default;
        // Called for every spreadsheet call; here it only records the pointer at "start" and
        // refuses nothing.
        sheet.refuse = [&](const QString& call) {
            if (call == QStringLiteral("start"))
                pointerAtStart = window->pointer();
            return false;
        };

        click(2);

        EXPECT_EQ(sheet.cells(), c.cells);
        // At least start and addWorkbook first, and autofitAll and makeVisible last, with the
        // cells in between.
        ASSERT_GE(sheet.calls.size(), 4);
        EXPECT_EQ(sheet.calls.mid(0, 2), (QStringList{"start", "addWorkbook"}));
        EXPECT_EQ(sheet.calls.mid(sheet.calls.size() - 2), (QStringList{"autofitAll", "makeVisible"}));
        EXPECT_TRUE(dialogs.shown.empty());  // the visible workbook is the answer
        EXPECT_EQ(pointerAtStart, PointerStyle::Hourglass);
        // The export ends with the default pointer, where the save ends with the arrow.
        EXPECT_EQ(window->pointer(), PointerStyle::Default);
    }
    // One spreadsheet made per case.
    EXPECT_EQ(spreadsheetsMade, 2);
}

TEST_F(ResultsOutputsTest, ExportStartsNothingWithoutASpreadsheetProgramOrRows)
{
    struct Case {
        const char* name;
        bool installed;
        std::vector<Row> rows;
        QStringList messages;
    };
    // The installed test comes before the empty-table test, so a missing program gives both
    // messages even with no rows. With the program there, an empty table returns quietly.
    const Case cases[] = {
        {"program missing: both messages in order", false, kExportExample,
         {kMissingTestMessage, kMissingHandlerMessage}},
        {"program missing, empty table: the test still comes first", false, {},
         {kMissingTestMessage, kMissingHandlerMessage}},
        {"empty table: nothing at all", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        platform.installed = c.installed;
        setRows(c.rows);
        window->setPointer(PointerStyle::Custom);
        std::vector<PointerStyle> pointers;
        // Records the pointer as each box appears; each is shown before the hourglass would be
        // set, so Custom is expected every time.
        dialogs.onMessage = [&](const ShownBox&) { pointers.push_back(window->pointer()); };

        click(2);

        EXPECT_EQ(dialogs.messageTexts(), c.messages);
        for (const ShownBox& box : dialogs.shown) {
            EXPECT_EQ(box.title, QStringLiteral("Tallyweave"));
            EXPECT_EQ(box.buttons, MessageButtons::Ok);
            EXPECT_EQ(box.icon, MessageIcon::None);
        }
        EXPECT_EQ(pointers, std::vector<PointerStyle>(c.messages.size(), PointerStyle::Custom));
        EXPECT_EQ(window->pointer(), PointerStyle::Custom);
        dialogs.onMessage = nullptr;
    }
    // No case gets as far as making a spreadsheet.
    EXPECT_EQ(spreadsheetsMade, 0);
    EXPECT_TRUE(sheet.calls.isEmpty());
}

TEST_F(ResultsOutputsTest, ExportFailuresAreReportedOnceWithTheirStep)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> refuse;
        bool noProgram;
        int step;
        QStringList lastCalls;  // the calls that still follow the failure
    };
    // Call names read "cell row column text", so " a b c" gives two spaces after the column. Each
    // case expects exactly one error box with the step shown, and the calls recorded after the
    // refusal end as listed. After a refused cell, autofitAll and makeVisible still follow.
    const Case cases[] = {
        {"the program cannot be started", {}, true, 112, {}},
        {"start refused", [](const QString& call) { return call == "start"; }, false, 112, {"start"}},
        {"every cell of the rows refused",
         [](const QString& call) { return call.startsWith("cell 2") || call.startsWith("cell 4"); }, false, 152,
         {"cell 2 1  a b c", "autofitAll", "makeVisible"}},
        {"a count refused", [](const QString& call) { return call == "cell 2 2 3"; }, false, 156,
         {"cell 2 2 3", "autofitAll", "makeVisible"}},
        {"the workbook cannot be shown", [](const QString& call) { return call == "makeVisible"; }, false, 168,
         {"autofitAll", "makeVisible"}},
    };
    setRows(kExportExample);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        sheet = RecordingSpreadsheet();
        sheet.refuse = c.refuse;
        // Kept and put back after each case, so the factory returning null does not carry into
        // later cases.
        const auto factory = platform.makeSpreadsheet;
        if (c.noProgram)
            platform.makeSpreadsheet = [] { return nullptr; };

        click(2);

        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].title, kErrorTitle);
        EXPECT_EQ(errorLine(dialogs.shown[0]), errorLineFor("PushButton2_Click", c.step));
        EXPECT_EQ(sheet.calls.mid(sheet.calls.size() - c.lastCalls.size()), c.lastCalls);
        // The default pointer comes back after a failure as after success.
        EXPECT_EQ(window->pointer(), PointerStyle::Default);
        platform.makeSpreadsheet = factory;
    }
}

// Issue 9: ticking rows 1, 2, 4, 6, 7 and 11 where row 4's phrase is 40,003 characters gave a
// sheet of rows 1 and 2 only, and the box came after the workbook had opened.
TEST_F(ResultsOutputsTest, ExportTellsOfALongPhraseBeforeTheWorkbookOpensAndWritesEveryTickedRow)
{
    // The strings are all built before the second loop takes their c_str pointers, so no growth of
    // the vector can move them while Row holds them.
    std::vector<std::string> phrases;
    std::vector<Row> rows;
    for (int r = 1; r <= 11; ++r)
        phrases.push_back(r == 4 ? std::string(40003, 'w') : "row " + std::to_string(r));
    for (int r = 1; r <= 11; ++r) {
        const bool ticked = r == 1 || r == 2 || r == 4 || r == 6 || r == 7 || r == 11;
        rows.push_back({phrases[static_cast<std::size_t>(r - 1)].c_str(), 1, static_cast<std::uint64_t>(r + 1), ticked});
    }
    setRows(rows);
    QTemporaryDir workbooks;
    std::size_t boxesWhenOpened = 0;
    QString opened;
    // A real workbook is written to a temporary folder. Its open callback records how many boxes
    // had been shown when the workbook was opened: one means the report came first.
    platform.makeSpreadsheet = [&] {
        return std::make_unique<output::XlsxSpreadsheet>(workbooks.path(), [&](const QString& file) {
            boxesWhenOpened = dialogs.shown.size();
            opened = file;
            return output::Status::success();
        });
    };

    click(2);

    ASSERT_EQ(dialogs.shown.size(), 1u);
    const ShownBox& box = dialogs.shown[0];
    EXPECT_EQ(box.title, kErrorTitle);
    EXPECT_EQ(errorLine(box), errorLineFor("PushButton2_Click", 152));
    // The text includes the cell, the limit, how much was written and the full length.
    EXPECT_TRUE(box.text.startsWith(QStringLiteral(
        "Cell (row 5, column 1): String exceeds Excel's limit of 32,767 characters. Its first 32,767 of 40,004 "
        "characters were written.\r\n")))
        << box.text.left(300).toStdString();
    EXPECT_EQ(boxesWhenOpened, 1u);
    // The workbook is still opened after the long cell was cut.
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(window->pointer(), PointerStyle::Default);
}

TEST_F(ResultsOutputsTest, ResultsClearedWhileAnOutputWorksAreReportedOnceAndChangeNothing)
{
    struct Case {
        const char* name;
        int button;
        const char* handler;
        int step;
        QStringList messagesAfter;
    };
    // The save reports nothing more after its error box. The copy still shows its copied message
    // after it.
    const Case cases[] = {
        {"save", 6, "PushButton6_Click", 136, {}},
        {"copy", 8, "PushButton8_Click", 106, {kCopiedMessage}},
    };
    const QString path = files.filePath(QStringLiteral("results.txt"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        writeFile(path, "old results\r\n");
        if (c.button == 6) {
            dialogs.saveResults.push_back(path);
            dialogs.answers.push_back(Answer::Yes);
        }
        platform.memoryClipboard.text = QStringLiteral("held before");
        // A million rows, so the output yields to the event queue partway through.
        setManyRows(1'000'000);
        // The results list's "Clear List" runs as soon as the output lets the event queue run.
        bool clearedWhileWorking = false;
        // Runs at the output's first yield. It records that rows were still there, then clicks
        // Clear List while the output works.
        QTimer::singleShot(0, window.get(), [&] {
            clearedWhileWorking = window->results().size() > 0;
            click(9);
        });

        click(c.button);

        ASSERT_TRUE(clearedWhileWorking);
        QStringList texts = dialogs.messageTexts();
        if (c.button == 6)
            texts.removeFirst();  // the overwrite question
        ASSERT_EQ(texts.size(), 1 + c.messagesAfter.size());
        // The error box is found by its title, since the save also showed its dialog and question.
        const ShownBox& box = *std::find_if(dialogs.shown.begin(), dialogs.shown.end(),
                                            [](const ShownBox& b) { return b.title == kErrorTitle; });
        EXPECT_EQ(errorLine(box), errorLineFor(c.handler, c.step));
        EXPECT_EQ(texts.mid(1), c.messagesAfter);
        // The old file and the clipboard are both left as they were: an output whose rows were
        // cleared writes nothing.
        EXPECT_EQ(readFile(path), QByteArray("old results\r\n"));
        EXPECT_EQ(platform.memoryClipboard.text, QStringLiteral("held before"));
    }
}

TEST_F(ResultsOutputsTest, AnotherOutputIsRefusedWhileOneIsWorking)
{
    // A second click while a long save lets the event queue run would open a second save
    // dialog over a half-written file.
    const QString path = files.filePath(QStringLiteral("results.txt"));
    // A second path is queued so a second save dialog, if one opened, would have a name to write.
    dialogs.saveResults.push_back(path);
    dialogs.saveResults.push_back(files.filePath(QStringLiteral("second.txt")));
    setManyRows(1'000'000);
    // A ticked row gives the copy something to put on the clipboard, had it run.
    window->results().setChecked(0, true);
    bool clickedWhileSaving = false;
    // The hourglass at the first yield proves the save is still working. All three clicks then
    // find an output running and return without showing anything.
    QTimer::singleShot(0, window.get(), [&] {
        clickedWhileSaving = window->pointer() == PointerStyle::Hourglass;
        click(6);
        click(8);
        click(2);
    });

    click(6);

    ASSERT_TRUE(clickedWhileSaving);
    ASSERT_EQ(dialogs.shown.size(), 1u);  // the first save dialog, nothing else
    EXPECT_EQ(dialogs.shown[0].kind, QStringLiteral("save"));
    // The file holds the first rows from the start of the table.
    EXPECT_EQ(readFile(path).left(20), QByteArray(" phrase number 0\r\n p"));
    EXPECT_FALSE(QFile::exists(files.filePath(QStringLiteral("second.txt"))));
    EXPECT_EQ(platform.memoryClipboard.sets, 0);
    EXPECT_EQ(spreadsheetsMade, 0);
    EXPECT_EQ(window->pointer(), PointerStyle::Arrow);

    // Once the save has ended, the other commands work again.
    click(8);
    // The end of the save released the flag, so the copy now runs once and shows its message.
    EXPECT_EQ(platform.memoryClipboard.sets, 1);
    EXPECT_EQ(dialogs.messageTexts(), QStringList{kCopiedMessage});
}

TEST_F(ResultsOutputsTest, SaveDuringACountingRunLeavesTheRunItsHourglass)
{
    window->check1(0)->click();  // length 2
    const QString input = files.filePath(QStringLiteral("a.txt"));
    writeFile(input, "x y x y");
    // The missing file comes first, so the run stops at its error box; the save is clicked while
    // that box is shown.
    window->inputList().AppendPath(files.filePath(QStringLiteral("missing.txt")));
    window->inputList().AppendPath(input);
    const QString path = files.filePath(QStringLiteral("during.txt"));
    dialogs.saveResults.push_back(path);
    PointerStyle afterSave = PointerStyle::Default;
    bool saved = false;
    // saved ensures only the first error box starts a save.
    dialogs.onMessage = [&](const ShownBox& box) {
        // The run waits at its box for the missing file; the user saves meanwhile.
        if (box.title != kErrorTitle || saved)
            return;
        saved = true;
        click(6);
        // Read after the save ends, while the run still waits at its box: the hourglass is kept
        // for the run.
        afterSave = window->pointer();
    };
    // countingEnded may have come during the click already; the wait happens only when it has not.
    QSignalSpy ended(&window->runController(), &RunController::countingEnded);
    click(7);
    if (ended.isEmpty()) {
        ASSERT_TRUE(ended.wait(20000));
    }

    EXPECT_TRUE(saved);
    // The run emptied the table when it started, so the save wrote an empty file.
    EXPECT_EQ(readFile(path), QByteArray());  // the run emptied the table when it started
    EXPECT_EQ(afterSave, PointerStyle::Hourglass);
    // The end of the run sets the default pointer.
    EXPECT_EQ(window->pointer(), PointerStyle::Default);
    EXPECT_EQ(dialogs.messageTexts().last(), QStringLiteral("Done."));
}

TEST(ResultTableSource, ReadsTheListAsTheOutputsExpect)
{
    ResultTableModel model;
    // Rows are given in this order, with the second one ticked.
    model.setRows({{"the cat", 2, 12}, {"a b c", 3, 2}});
    model.setChecked(1, true);
    const ResultTableSource source(model);
    struct Case {
        const char* name;
        int row;
        int column;
        QString text;
        bool checked;
    };
    // Rows past the end or below zero read as empty text and unticked.
    const Case cases[] = {
        {"phrase with its leading space", 0, 0, QStringLiteral(" the cat"), false},
        {"word count", 1, 1, QStringLiteral("3"), true},
        {"frequency", 0, 2, QStringLiteral("12"), false},
        {"a row that no longer exists", 2, 0, QString(), false},
        {"a negative row", -1, 1, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(source.cellText(c.row, c.column), c.text);
        EXPECT_EQ(source.isChecked(c.row), c.checked);
    }
    // Two rows and three columns: phrase, word count and frequency.
    EXPECT_EQ(source.rowCount(), 2);
    EXPECT_EQ(source.columnCount(), 3);
    // The header keeps the leading space the export writes in its first row.
    EXPECT_EQ(source.headerText(1), QStringLiteral(" Word Count"));
}

}  // namespace
}  // namespace tallyweave::app
