/*
 * Tests that shareFingerprint changes when a file is rewritten or replaced even with its size and
 * modification time restored, that listFingerprint separates what changes the rows while ignoring
 * length order, and that a manifest keeps its fields and an older version is refused.
 */
#include "cli/share_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tally_file.h"
#include "engine/test_files.h"

namespace tallyweave::cli {
namespace {

using engine::testing::TempFolder;

// Puts back the modification time a file had, as `touch -r` does.
void restoreTimes(const std::string& path, const struct stat& before)
{
    // times[0] is the access time and times[1] the modification time; flag 0 follows symlinks.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A restart reused a share whose file had changed when its size and modification time were
// put back: the fingerprint takes the change time and the inode too.
TEST(ShareFingerprint, ChangesWhenAFileChangesWhateverItsSizeAndModificationTime)
{
    const TempFolder folder;
    const std::vector<int> lengths = {2, 3};
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"rewritten in place", [](const std::string& path) { std::ofstream(path, std::ios::binary) << "x y z w\n"; }},
        {"replaced by another file", [](const std::string& path) {
             const std::string other = path + ".new";
             std::ofstream(other, std::ios::binary) << "x y z w\n";
             std::filesystem::rename(other, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.write(std::string(c.name) + ".txt", "a b c d\n");
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        // Taken twice to show it is stable, so any later difference comes from the change alone.
        const std::uint64_t counted = shareFingerprint(std::span(&file, 1), lengths);
        EXPECT_EQ(shareFingerprint(std::span(&file, 1), lengths), counted);
        c.change(file);
        restoreTimes(file, before);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // Both texts are 8 bytes and the times are put back, so only the change time or the inode
        // can tell the files apart.
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_NE(shareFingerprint(std::span(&file, 1), lengths), counted);
    }
}

// Shares of one list merged with a share of another list gave wrong rows with status 0.
TEST(ListFingerprint, TellsApartWhatChangesTheRows)
{
    const std::vector<std::string> list = {"a.txt", "b.txt", "c.txt"};
    const std::uint64_t base = listFingerprint(list, {2, 3});
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<int> lengths;
        bool same;
    };
    // Lengths are sorted, so their order alone keeps the value, while a repeated length, another
    // file or file order, or names joined differently each change it; the NUL after each name
    // tells "a.txtb.txt" from "a.txt" and "b.txt".
    const Case cases[] = {
        {"the same", list, {2, 3}, true},
        {"lengths in another order", list, {3, 2}, true},
        {"another file", {"a.txt", "b.txt", "d.txt"}, {2, 3}, false},
        {"a file more", {"a.txt", "b.txt", "c.txt", "d.txt"}, {2, 3}, false},
        {"another order of files", {"b.txt", "a.txt", "c.txt"}, {2, 3}, false},
        {"names run together", {"a.txtb.txt", "c.txt"}, {2, 3}, false},
        {"other lengths", list, {2, 4}, false},
        {"a length listed twice", list, {2, 3, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listFingerprint(c.files, c.lengths) == base, c.same);
    }
}

TEST(ShareManifest, KeepsItsListAndRefusesAnOlderVersion)
{
    const TempFolder folder;
    ShareTally tally;
    tally.share = 2;
    tally.shares = 5;
    tally.list = 0x0123456789abcdefULL;
    tally.bytesRead = 77;
    tally.problems = {{"missing.txt", "No such file or directory"}};
    // Written with 8 partitions, which readManifest gives back through its out parameter.
    const std::string path = folder.write("share.manifest", manifestText(tally, 8));
    unsigned partitions = 0;
    const ShareTally back = readManifest(path, partitions);
    EXPECT_EQ(partitions, 8u);
    EXPECT_EQ(back.share, 2u);
    EXPECT_EQ(back.shares, 5u);
    EXPECT_EQ(back.list, tally.list);
    EXPECT_EQ(back.bytesRead, 77u);
    ASSERT_EQ(back.problems.size(), 1u);
    EXPECT_EQ(back.problems[0].reason, "No such file or directory");

    // Only the first line decides: the text is no full manifest, yet the older-version message
    // comes before any checksum check.
    const std::string older = folder.write("older.manifest", "tallyweave share manifest 1\nshare 0 of 1\n");
    try {
        readManifest(older, partitions);
        ADD_FAILURE() << "an older manifest was read";
    } catch (const engine::TallyFileError& error) {
        EXPECT_NE(std::string(error.what()).find(older + ": a share manifest of an older version"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace tallyweave::cli
