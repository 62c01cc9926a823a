/*
 * Tests the results text writer and the file saver. Bytes written to a buffer and to a saved file
 * are compared with the expected text. Devices that fill up, a file size limit, locked, immutable
 * and sticky folders, and a shrinking table check that a failed save reports one step with the
 * path and leaves the folder unchanged. Saves that need real permission refusals run in a forked
 * child, which becomes an unprivileged user when the tests run as root, and the child sends its
 * report back through a pipe.
 */
#include "output/results_text.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <iostream>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output/handlers.h"
#include "output/testing/failing_device.h"
#include "output/testing/qt_printers.h"
#include "output/vector_table_source.h"

namespace tallyweave::output {
namespace {

using Row = VectorTableSource::Row;

// A file that cannot be opened reads as a marker string, so a comparison fails visibly instead of
// matching an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// The mode is set with chmod after writing, so the umask cannot narrow it; 0444, for example,
// gives a read-only file.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Every file below folder with its bytes, so a test can see that nothing changed or was left.
std::vector<std::pair<QString, QByteArray>> snapshot(const QString& folder)
{
    // Folders get a marker instead of bytes. Sorting makes two snapshots comparable whatever order
    // the iterator visits entries in.
    std::vector<std::pair<QString, QByteArray>> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.emplace_back(path, it.fileInfo().isFile() ? readFile(path) : QByteArray("<folder>"));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Rows with many lengths and some non-ASCII text, long enough to span several write chunks.
std::vector<Row> manyRows(int count)
{
    // Padding length cycles through 0 to 22. Every seventh row pads with é (two UTF-8 bytes) and
    // the others with w, and even rows are ticked.
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back({{QStringLiteral(" phrase %1 ").arg(i) + QString(i % 23, QChar(i % 7 == 0 ? 0x00E9 : 'w')),
                         QStringLiteral("2"), QString::number(i)},
                        i % 2 == 0});
    return rows;
}

QByteArray expectedFile(const std::vector<Row>& rows)
{
    // The Text output expected for rows: each row's first cell in UTF-8, followed by CR LF.
    QByteArray bytes;
    for (const Row& row : rows)
        bytes += row.cells.value(0).toUtf8() + "\r\n";
    return bytes;
}

TEST(ResultsText, WritesEveryRowsTextWithCrLf)
{
    struct Case {
        const char* name;
        std::vector<Row> rows;
        QByteArray bytes;
    };
    // At well over 20 bytes a row, 120000 rows give several megabytes, so the writer crosses many
    // chunk boundaries.
    const std::vector<Row> large = manyRows(120000);
    const Case cases[] = {
        {"two rows of 20 bytes",
         {{{" the cat", "2", "2"}, false}, {{" cat sat", "2", "3"}, false}},
         QByteArray(" the cat\r\n cat sat\r\n")},
        {"empty table gives 0 bytes", {}, QByteArray()},
        {"ticks do not matter", {{{" a b", "2", "2"}, true}, {{" c d", "2", "5"}, false}}, QByteArray(" a b\r\n c d\r\n")},
        {"UTF-8 without byte-order mark", {{{" caf\u00e9 \u00fcber \u4e2d", "3", "2"}, true}},
         QByteArray(" caf\xC3\xA9 \xC3\xBC" "ber \xE4\xB8\xAD\r\n")},
        {"row holding CR and TAB is written as it is", {{{" a\tb\rc", "2", "2"}, true}}, QByteArray(" a\tb\rc\r\n")},
        {"rows across write chunks", large, expectedFile(large)},
    };
    // Each case runs through both the buffer writer and the file saver, which must produce the
    // same bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VectorTableSource results = VectorTableSource::results(c.rows);

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(writeResultsText(results, buffer).ok());
        EXPECT_EQ(buffer.data(), c.bytes);

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("results.txt"));
        EXPECT_TRUE(saveResultsText(results, path).ok());
        EXPECT_EQ(readFile(path), c.bytes);
    }
}

TEST(ResultsText, CountsAreNeverWritten)
{
    // The two tables differ only in the frequency of one row, so identical output shows that Text
    // leaves counts out.
    const auto table = [](const char* count) {
        return VectorTableSource::results({{{" the cat", "2", count}, true}, {{" a b c", "3", "7"}, false}});
    };
    QBuffer first;
    QBuffer second;
    first.open(QIODevice::WriteOnly);
    second.open(QIODevice::WriteOnly);
    ASSERT_TRUE(writeResultsText(table("2"), first).ok());
    ASSERT_TRUE(writeResultsText(table("12345"), second).ok());
    EXPECT_EQ(first.data(), second.data());
}

TEST(ResultsText, SaveReplacesTheWholeFileUnderExactlyTheChosenName)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("results"));   // no extension is added
    // The old file is far longer than the new content, so any leftover tail would show if the file
    // were not replaced whole.
    writeFile(path, QByteArray(5000, 'x'));
    const VectorTableSource results = VectorTableSource::results({{{" the cat", "2", "2"}, false}});

    const Report report = saveResultsText(results, path);

    EXPECT_TRUE(report.ok());
    const auto files = snapshot(folder.path());
    // Exactly one file remains, so no temporary file was left beside the target.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].first, path);
    EXPECT_EQ(files[0].second, QByteArray(" the cat\r\n"));
}

TEST(ResultsText, DeviceThatFillsUpEndsTheWriteWithOneFailure)
{
    // Capacities cover failing at once, inside the first chunk, one byte short of the end, and
    // exactly enough.
    const std::vector<Row> rows = manyRows(200000);
    const VectorTableSource results = VectorTableSource::results(rows);
    const QByteArray whole = expectedFile(rows);
    struct Case {
        const char* name;
        qint64 capacity;
        bool ok;
    };
    const Case cases[] = {
        {"full from the start", 0, false},
        {"full inside the first chunk", 1000, false},
        {"full one byte before the end", whole.size() - 1, false},
        {"exactly enough room", whole.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FailingDevice device(c.capacity);
        const Report report = writeResultsText(results, device);
        EXPECT_EQ(report.ok(), c.ok);
        if (!c.ok) {
            ASSERT_EQ(report.failures().size(), 1u);
            EXPECT_EQ(report.failures()[0].step, save_steps::kWriteRow);
            // The description is the device's errorString, passed through unchanged.
            EXPECT_EQ(report.failures()[0].description, QStringLiteral("No space left on device"));
        }
        // Whatever the capacity, the device holds exactly the prefix that fitted, so the chunks
        // arrived in order and nothing was skipped or repeated.
        EXPECT_EQ(device.written(), whole.left(c.capacity));
    }
}

// What the child reports: success, or the step and description of its single failure.
struct ChildOutcome {
    bool ok = false;
    int step = 0;
    QString description;
};

// Saves in a child process. With unprivileged set and the tests running as root, the child
// becomes the user "nobody" first, so file permissions refuse for real.
ChildOutcome saveInChild(const TableSource& results, const QString& path, bool unprivileged,
                         const std::function<void()>& setUp)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {false, -1, QStringLiteral("pipe failed")};
    const pid_t pid = ::fork();
    // The child runs setUp before giving up root, then saves and sends "ok" or the failure count,
    // step and description on separate lines.
    if (pid == 0) {
        ::close(fds[0]);
        if (setUp)
            setUp();
        // Supplementary groups, group and user are dropped in that order, because after setuid the
        // process could no longer change its groups. A failure exits with 3.
        if (unprivileged && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        }
        const Report report = saveResultsText(results, path);
        const QByteArray out = report.ok() ? QByteArray("ok")
                                           : QByteArray::number(report.failures().size()) + "\n" +
                                                 QByteArray::number(report.failures()[0].step) + "\n" +
                                                 report.failures()[0].description.toUtf8();
        // _exit leaves the forked copy without running the parent's exit handlers or test
        // teardown; a short write exits with 4.
        const ssize_t written = ::write(fds[1], out.constData(), static_cast<size_t>(out.size()));
        ::_exit(written == out.size() ? 0 : 4);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    // Reads until the child's end of the pipe closes, which happens when it exits.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Negative steps mark harness errors: -1 no pipe, -2 a child that did not exit with 0, -3 a
    // report without exactly one failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, -2, QStringLiteral("child failed: ") + QString::number(status)};
    if (out == "ok")
        return {true, 0, {}};
    const QList<QByteArray> parts = out.split('\n');
    if (parts.size() < 3 || parts[0] != "1")
        return {false, -3, QString::fromUtf8(out)};
    // The description is cut from the raw bytes after the count and step lines and their two
    // newlines, so newlines inside it survive. For example, "1\n130\nP: reason" gives step 130 and
    // "P: reason".
    return {false, parts[1].toInt(), QString::fromUtf8(out.mid(parts[0].size() + parts[1].size() + 2))};
}

TEST(ResultsText, RefusedSaveLeavesEverythingAsItWas)
{
    const QByteArray old("old results\r\n");
    struct Case {
        const char* name;
        std::function<QString(const QString& folder)> prepare;   // returns the target path
        bool unprivileged;
        std::function<void()> setUpChild;
        int step;
    };
    // Creates the folder and then sets its mode with chmod, so the umask cannot narrow it.
    const auto makeFolder = [](const QString& path, mode_t mode) {
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    // Runs in the child. SIGXFSZ is ignored, so going past 4096 bytes makes the write fail instead
    // of killing the process. Only the soft limit is lowered.
    const auto fileSizeLimit = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const Case cases[] = {
        {"folder not writable, no file there yet",
         [&](const QString& f) {
             // 0555 forbids new entries, so for the unprivileged child neither a temporary file
             // nor the missing target can be made.
             makeFolder(f + "/locked", 0555);
             return f + "/locked/results.txt";
         },
         true, {}, save_steps::kOpen},
        {"folder not writable, file read-only",
         [&](const QString& f) {
             // The file is written while the folder still allows it, and then the folder is
             // locked; mode 0444 also rules out writing it in place.
             makeFolder(f + "/locked", 0755);
             writeFile(f + "/locked/results.txt", old, 0444);
             EXPECT_EQ(::chmod(QFile::encodeName(f + "/locked").constData(), 0555), 0);
             return f + "/locked/results.txt";
         },
         true, {}, save_steps::kOpen},
        {"read-only file in a writable folder",
         [&](const QString& f) {
             // The folder would take a temporary file, but open() checks write access to an
             // existing target first and refuses a read-only one.
             makeFolder(f + "/open", 0777);
             writeFile(f + "/open/results.txt", old, 0444);
             return f + "/open/results.txt";
         },
         true, {}, save_steps::kOpen},
        {"folder is a regular file",
         [&](const QString& f) {
             // A path through a regular file fails with ENOTDIR, which is not a refusal, so no
             // in-place write is tried.
             writeFile(f + "/plain", old);
             return f + "/plain/results.txt";
         },
         false, {}, save_steps::kOpen},
        {"folder missing", [&](const QString& f) { return f + "/missing/results.txt"; }, false, {}, save_steps::kOpen},
        {"target is a folder",
         [&](const QString& f) {
             // stat finds a directory, so open() fails with EISDIR before anything is created.
             makeFolder(f + "/results.txt", 0755);
             return f + "/results.txt";
         },
         false, {}, save_steps::kOpen},
        {"disk full while writing",
         [&](const QString& f) {
             // Only the writing fails: the temporary file is made, the 4096-byte limit stops it,
             // and no rename happens.
             makeFolder(f + "/open", 0777);
             writeFile(f + "/open/results.txt", old, 0644);
             return f + "/open/results.txt";
         },
         false, fileSizeLimit, save_steps::kWriteRow},
    };
    const VectorTableSource results = VectorTableSource::results(manyRows(100000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        // Opened up so that an unprivileged child can reach the paths inside.
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
        const QString path = c.prepare(folder.path());
        // Comparing against this snapshot afterwards shows that the old file kept its bytes and no
        // temporary file was left.
        const auto before = snapshot(folder.path());

        const ChildOutcome outcome = saveInChild(results, path, c.unprivileged, c.setUpChild);

        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.step, c.step) << outcome.description.toStdString();
        // Every failure starts with the target path and ": ", followed by a nonempty system
        // reason.
        EXPECT_TRUE(outcome.description.startsWith(path + ": ")) << outcome.description.toStdString();
        EXPECT_GT(outcome.description.size(), path.size() + 2);
        EXPECT_EQ(snapshot(folder.path()), before);
        // Let the folder be removed again when the tests do not run as root.
        for (const auto& [entry, bytes] : snapshot(folder.path()))
            if (bytes == "<folder>")
                ::chmod(QFile::encodeName(entry).constData(), 0755);
    }
}

// Issue 9: saving into a folder where no new file can be made, but the file itself may be
// written, failed with the file blamed ("Operation not permitted").
TEST(ResultsText, InAFolderWhereNoFileCanBeMadeAWritableFileIsWrittenInPlace)
{
    QTemporaryDir folder;
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString locked = folder.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString path = locked + QStringLiteral("/results.txt");
    // The old content is longer than the new, so the in-place write must truncate rather than
    // overwrite only a prefix.
    writeFile(path, QByteArray("old results, longer than the new ones\r\n"), 0666);
    // Locked after the file exists. As nobody, no temporary file can be made, but the 0666 file
    // may be written, so it is written in place.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);

    const ChildOutcome outcome = saveInChild(VectorTableSource::results({{{" the cat", "2", "2"}, false}}), path, true, {});

    EXPECT_TRUE(outcome.ok) << outcome.description.toStdString();
    // Only the folder and the target remain, holding just the new row: no temporary file and no
    // old tail.
    EXPECT_EQ(snapshot(folder.path()),
              (std::vector<std::pair<QString, QByteArray>>{{locked, "<folder>"}, {path, " the cat\r\n"}}));
    ::chmod(QFile::encodeName(locked).constData(), 0755);
}

// Sets or clears a folder's immutable flag (as chattr +i does); false where the system refuses.
bool setImmutable(const QString& folder, bool immutable)
{
    // FS_IOC_GETFLAGS and FS_IOC_SETFLAGS read and write the inode flags; setting the immutable
    // flag needs privilege, so an unprivileged run gets false.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Issue 17: where the folder refused a new file with EPERM (an immutable folder, a sticky folder
// holding another user's file), the save failed with "Operation not permitted": the in-place
// write acted on EACCES alone.
TEST(ResultsText, WhereTheFolderRefusesWithEpermAWritableFileIsWrittenInPlace)
{
    const QByteArray old("old results, longer than the new ones\r\n");
    struct Case {
        const char* name;
        bool immutable;     // the folder is made immutable after the file is put there
        mode_t folderMode;
        bool fileThere;
        bool unprivileged;  // the save runs as "nobody", the folder and file being root's
        bool ok;
    };
    // An immutable folder refuses even root, with EPERM. In the sticky case, nobody may create a
    // temporary file in the 01777 folder but may not rename it over root's file, so commit copies
    // it into that file instead.
    const Case cases[] = {
        {"immutable folder: written in place", true, 0755, true, false, true},
        {"immutable folder, no file there yet: refused", true, 0755, false, false, false},
        {"sticky folder holding another user's writable file: written in place", false, 01777, true, true, true},
    };
    const VectorTableSource results = VectorTableSource::results({{{" the cat", "2", "2"}, false}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
        const QString inner = folder.filePath(QStringLiteral("inner"));
        ASSERT_TRUE(QDir().mkpath(inner));
        ASSERT_EQ(::chmod(QFile::encodeName(inner).constData(), c.folderMode), 0);
        const QString path = inner + QStringLiteral("/results.txt");
        if (c.fileThere)
            writeFile(path, old, 0666);
        // The flag is set after the file is written, since an immutable folder takes no new
        // entries.
        if (c.immutable && !setImmutable(inner, true)) {
            std::cout << "skipped: this file system keeps no immutable flag" << std::endl;
            continue;
        }
        if (c.unprivileged && ::geteuid() != 0)
            std::cout << "not root: the folder and file are this user's own, so nothing is refused" << std::endl;

        const ChildOutcome outcome = saveInChild(results, path, c.unprivileged, {});

        // Cleared before any check, so the temporary folder can still be removed afterwards.
        if (c.immutable) {
            EXPECT_TRUE(setImmutable(inner, false));
        }
        EXPECT_EQ(outcome.ok, c.ok) << outcome.description.toStdString();
        if (c.ok) {
            EXPECT_EQ(snapshot(inner), (std::vector<std::pair<QString, QByteArray>>{{path, " the cat\r\n"}}));
        } else {
            EXPECT_EQ(outcome.step, save_steps::kOpen);
            // With no file to write in place, the reason given is the EPERM from creating the
            // temporary file.
            EXPECT_EQ(outcome.description, path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EPERM)));
            // The folder stays empty: the save failed before any file was created.
            EXPECT_TRUE(snapshot(inner).empty());
        }
    }
}

TEST(ResultsText, RowsVanishingWhileSavingAreReportedOnceAndNothingIsReplaced)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("results.txt"));
    writeFile(path, "old results\r\n");
    VectorTableSource results = VectorTableSource::results(manyRows(1000));
    int yields = 0;
    // The first call of the yield cuts 1000 rows to 10, so the next recount reports row 11 as
    // missing.
    const Yield clearOnFirstYield{[&] {
                                      if (yields++ == 0)
                                          results.rows().resize(10);
                                  },
                                  std::chrono::milliseconds(0)};

    const Report report = saveResultsText(results, path, clearOnFirstYield);

    ASSERT_EQ(report.failures().size(), 1u);
    EXPECT_EQ(report.failures()[0].step, save_steps::kWriteRow);
    EXPECT_EQ(report.failures()[0].description, path + QStringLiteral(": Row 11 of the results no longer exists."));
    // The old file keeps its bytes, and the snapshot size below shows the temporary file is gone.
    EXPECT_EQ(readFile(path), QByteArray("old results\r\n"));
    EXPECT_EQ(snapshot(folder.path()).size(), 1u);
}

TEST(ResultsText, YieldsWhileWritingALongTable)
{
    const VectorTableSource results = VectorTableSource::results(manyRows(5000));
    int yields = 0;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);

    // The yield must run at least once over 5000 rows, and yielding must leave the bytes identical
    // to an uninterrupted write.
    const Report report = writeResultsText(results, buffer, Yield{[&] { ++yields; }, std::chrono::milliseconds(0)});

    EXPECT_TRUE(report.ok());
    EXPECT_GT(yields, 0);
    EXPECT_EQ(buffer.data(), expectedFile(manyRows(5000)));
}

}  // namespace
}  // namespace tallyweave::output
