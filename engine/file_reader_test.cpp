/*
 * Tests `readWholeFile` and `countPhrases` on paths that are not regular files, on files resized
 * in the middle of a read, on a read hook that throws on a worker thread, and on a temporary
 * folder that cannot be written. The read hook gets a path and the bytes read from it so far. The
 * tests use it to truncate or grow the file at a chosen point, or to throw. Several tests loop
 * over thread counts, piece sizes and memory budgets, so the same expectations must hold for each
 * combination.
 */
#include "engine/file_reader.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "engine/counter.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {
namespace {

using testing::TempFolder;

// A listening socket bound to a path, closed at the end of the test.
class SocketFile {
public:
    explicit SocketFile(const std::string& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most `sizeof(sun_path) - 1` bytes are copied into the zeroed address, so the path
        // always keeps a terminating zero byte.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        // Binding creates a socket entry at `path` in the folder. That entry is the non-regular
        // file the test needs. If `socket` failed, `m_fd` is -1, `bind` fails too, and the
        // constructor throws.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    ~SocketFile() { ::close(m_fd); }

private:
    int m_fd = -1;
};

// A named pipe with no writer would block a plain open for ever, and /dev/zero never ends:
// neither may hold up a run.
TEST(FileReader, ReadsOnlyRegularFiles)
{
    TempFolder folder;
    const std::string fifo = (folder.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket = (folder.path() / "sock").string();
    SocketFile listening(socket);
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    // The four special files share one `kNotRegularFile` reason. The folder and the missing path
    // instead report the system's own error text.
    const Case cases[] = {
        {"named pipe", fifo, kNotRegularFile},
        {"endless device", "/dev/zero", kNotRegularFile},
        {"empty device", "/dev/null", kNotRegularFile},
        {"socket", socket, kNotRegularFile},
        {"folder", folder.path().string(), "Is a directory"},
        {"missing", (folder.path() / "missing").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileBytes read = readWholeFile(c.path);
        ASSERT_TRUE(read.problem);
        // `unreadable` is set here, where nothing was read. It stays false in the next test, where
        // bytes were read but the file changed.
        EXPECT_TRUE(read.unreadable);
        EXPECT_EQ(read.problem->path, c.path);
        EXPECT_EQ(read.problem->reason, c.reason);
        EXPECT_TRUE(read.bytes.empty());
    }
}

TEST(FileReader, ReportsAFileThatChangesWhileItIsRead)
{
    TempFolder folder;
    const std::string text(10000, 'x');
    struct Case {
        const char* name;
        std::uint64_t keep;  // bytes the file holds after the first block
        bool grow;
        std::size_t expected;
    };
    const Case cases[] = {
        {"truncated", 3000, false, 3000},
        {"grown", 0, true, 20000},
        {"unchanged", 0, false, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.write(c.name, text);
        bool changed = false;
        // Acts only once, at the first call with at least 1000 bytes done. "truncated" cuts the
        // 10000-byte file to 3000, so 3000 bytes come back. "grown" doubles it to 20000, so 20000
        // come back.
        const ReadHook hook = [&](const std::string& at, std::uint64_t done) {
            if (changed || done < 1000)
                return;
            changed = true;
            if (c.keep)
                std::filesystem::resize_file(at, c.keep);
            if (c.grow)
                std::filesystem::resize_file(at, 2 * text.size());
        };
        // A block of 1000 bytes makes the hook fire after the first block.
        const FileBytes read = readWholeFile(path, 1000, hook);
        EXPECT_FALSE(read.unreadable);
        EXPECT_EQ(read.bytes.size(), c.expected);
        if (c.keep || c.grow) {
            ASSERT_TRUE(read.problem);
            EXPECT_EQ(read.problem->path, path);
            EXPECT_EQ(read.problem->reason, kChangedWhileRead);
        } else {
            EXPECT_FALSE(read.problem);
        }
    }
}

TEST(FileReader, RunReportsSpecialAndChangedFilesAndCountsTheRest)
{
    TempFolder folder;
    const std::string fifo = (folder.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string big;
    // 400000 lines of 4 bytes make 1,600,000 bytes. The hook later cuts this to 160000 bytes,
    // which is 40000 lines.
    for (int i = 0; i < 400000; ++i)
        big += "p q\n";
    const std::string shrinking = folder.write("shrinking.txt", big);
    const std::vector<std::string> paths = {folder.write("a.txt", "a b a b"), fifo, "/dev/zero", shrinking};
    for (unsigned threads : {1u, 3u}) {
      // Each thread count is run with `largeFilePiece` 0 and 50000, so the cut file is read both
      // ways.
      for (std::size_t piece : {std::size_t{0}, std::size_t{50000}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
        // Rewritten on every pass because the previous pass truncated it.
        std::ofstream(shrinking, std::ios::binary | std::ios::trunc) << big;
        CountOptions options;
        options.lengths = {2};
        options.threads = threads;
        options.tuning.largeFilePiece = piece;
        options.tuning.readBlock = 1 << 16;
        // Cut the big file to its first 40,000 lines once a block of it has been read.
        bool cut = false;
        options.seams.readHook = [&](const std::string& path, std::uint64_t done) {
            // `readBlock` is 65536, so the cut happens once 64 KiB are read. 160000 is past that
            // point, so reading goes on to the new end.
            if (path == shrinking && done >= options.tuning.readBlock && !cut) {
                std::filesystem::resize_file(path, 160000);
                cut = true;
            }
        };
        const CountResult result = countPhrases(paths, options);
        // Problems come in the order of `paths` for every thread count: fifo, `/dev/zero`, then
        // the shrinking file. The regular `a.txt` gives none.
        ASSERT_EQ(result.problems.size(), 3u);
        EXPECT_EQ(result.problems[0].path, fifo);
        EXPECT_EQ(result.problems[0].reason, kNotRegularFile);
        EXPECT_EQ(result.problems[1].path, "/dev/zero");
        EXPECT_EQ(result.problems[2].path, shrinking);
        EXPECT_EQ(result.problems[2].reason, kChangedWhileRead);
        ASSERT_EQ(result.rows.size(), 2u);
        EXPECT_EQ(result.rows[0].phrase, "a b");
        EXPECT_EQ(result.rows[1].phrase, "p q");
        // 40000 is the count of the 160000 bytes left after the cut, not of the original 400000
        // lines.
        EXPECT_EQ(result.rows[1].count, 40000u);
      }
    }
}

// A failure on a worker thread (here the read hook, called on every reading thread) must
// reach the caller as an exception, never end the program.
// The tally written out before the failure is removed with the run's temporary folder.
TEST(FileReader, AFailingWorkerFailsTheRunCleanly)
{
    TempFolder folder;
    TempFolder temp;
    std::vector<std::string> paths;
    // More files than are read ahead at once, so that the tally has been written out before
    // the failing file is read.
    for (int i = 0; i < 1100; ++i)
        paths.push_back(folder.write("f" + std::to_string(i), "a b a b c" + std::to_string(i) + "\n"));
    // Each file holds "a b a b cN". The hook throws `std::bad_alloc` when it reaches file 1050.
    for (unsigned threads : {1u, 2u, 4u}) {
        for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
            CountOptions options;
            options.lengths = {2, 3};
            options.threads = threads;
            options.memoryBudget = budget;
            options.tuning.batchBytes = 2000;
            options.tempDir = temp.path().string();
            bool spilled = false;
            options.seams.readHook = [&](const std::string& path, std::uint64_t) {
                // `spilled` is sampled at the moment of failure, before the run removes its
                // temporary files.
                if (path == paths[1050]) {
                    spilled = !std::filesystem::is_empty(temp.path());
                    throw std::bad_alloc();
                }
            };
            // The exception type must survive the trip from the worker thread to the caller.
            EXPECT_THROW(countPhrases(paths, options), std::bad_alloc);
            // Budget 1 forces the tally to be written out before file 1050; budget 0 must never
            // write it.
            EXPECT_EQ(spilled, budget != 0);
            EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
        }
    }
}

TEST(FileReader, ATemporaryFolderThatCannotBeWrittenFailsTheRunByName)
{
    TempFolder folder;
    const std::vector<std::string> paths = {folder.write("a", "a b a b\nc d c d\n")};
    CountOptions options;
    options.lengths = {2};
    // A budget of 1 and 4-byte batches force a write to `tempDir`. That write fails both for a
    // regular file and for a missing folder.
    options.memoryBudget = 1;
    options.tuning.batchBytes = 4;
    for (const std::string& dir : {paths[0], (folder.path() / "missing").string()}) {
        SCOPED_TRACE(dir);
        options.tempDir = dir;
        try {
            countPhrases(paths, options);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // `rfind` from position 0 is a prefix test: the message must start with the folder's
            // path followed by ": ".
            EXPECT_EQ(std::string(error.what()).rfind(dir + ": ", 0), 0u) << error.what();
        }
    }
}

}  // namespace
}  // namespace tallyweave::engine
