/*
 * Tests the share fingerprints and the manifest's writing and reading against real files in a
 * temporary folder. The fingerprint tests change a file while keeping its size and modification
 * time, and vary the list and the lengths case by case. The manifest tests read manifestText()
 * output back through readManifest(). They then feed it damaged, foreign, older and resealed
 * texts, checking that each is refused with a TallyFileError that carries the file's path and the
 * exact reason. Every table case runs under SCOPED_TRACE, so a failure names its case.
 */
#include "cluster/share_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <xxhash.h>

#include "engine/tally_file.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;

// Puts back the modification time a file had, as `touch -r` does.
void restoreTimes(const std::string& path, const struct stat& before)
{
    // utimensat takes the access time first and the modification time second. Setting them moves
    // the file's change time to now, so this puts back only what `ls -l` shows and leaves the
    // change time different.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A restart reused a share whose file had changed when its size and modification time were
// put back: the fingerprint takes the change time and the inode too.
TEST(ShareFingerprint, ChangesWhenAFileChangesWhateverItsSizeAndModificationTime)
{
    const TempFolder folder;
    const std::vector<int> lengths = {2, 3};
    // Each change leaves the file at 8 bytes, the same as "a b c d\n", so only its content, change
    // time or inode differ.
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"rewritten in place", [](const std::string& path) { std::ofstream(path, std::ios::binary) << "x y z w\n"; }},
        {"replaced by another file", [](const std::string& path) {
             // Renaming a new file over the path gives the path another inode, not just new bytes.
             const std::string other = path + ".new";
             std::ofstream(other, std::ios::binary) << "x y z w\n";
             std::filesystem::rename(other, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is named after its case, so the two cases never touch the same file.
        const std::string file = folder.write(std::string(c.name) + ".txt", "a b c d\n");
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        const std::uint64_t counted = shareFingerprint(std::span(&file, 1), lengths);
        // Asking twice for an unchanged file must give the same value, or the inequality below
        // would prove nothing.
        EXPECT_EQ(shareFingerprint(std::span(&file, 1), lengths), counted);
        c.change(file);
        restoreTimes(file, before);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // These checks make sure that size and modification time are truly the same again, so the
        // inequality below can only come from the change time or the inode.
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
    // Each case says whether it must give the base fingerprint. "Lengths in another order" must
    // match, so the lengths count as a collection, not a sequence. "Names run together" must
    // differ, so file names cannot be merely concatenated.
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
    // Eight partitions are given so that the number read back can be told from a default.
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

    // The header's version 1 and a share line, with no list line, is what an older manifest looks
    // like to the reader.
    const std::string older = folder.write("older.manifest", "tallyweave share manifest 1\nshare 0 of 1\n");
    try {
        readManifest(older, partitions);
        ADD_FAILURE() << "an older manifest was read";
    } catch (const engine::TallyFileError& error) {
        // what() starts with the path and a colon, then the reason, so the whole message is
        // searched for.
        EXPECT_NE(std::string(error.what()).find(older + ": a share manifest of an older version"), std::string::npos)
            << error.what();
    }
}

// The text of a manifest with its checksum line made for whatever `body` holds, so that only
// the reading of the lines can tell a damaged body.
std::string sealed(const std::string& body)
{
    // The buffer holds 16 hex digits plus the terminating NUL that snprintf writes.
    char sum[17];
    // The checksum is XXH3_64bits of the body, written as 16 lowercase hex digits. The resealed
    // cases below expect "damaged share manifest" rather than "checksum mismatch", which only
    // holds if this matches how manifestText() seals its text.
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(XXH3_64bits(body.data(), body.size())));
    return body + "checksum " + sum + "\n";
}

TEST(ShareManifest, RoundTripsWhatItRecords)
{
    struct Case {
        const char* name;
        ShareTally tally;
        unsigned partitions;
    };
    // The cases cover the smallest tally, all-ones 64-bit values with 4096 partitions, and
    // problems whose path or reason holds a line feed, a copy of a checksum line, a leading space,
    // an empty reason or bytes that are not UTF-8. The last case can round-trip only if problems
    // are carried by their lengths rather than read as lines, as the resealed "3 4\nabcdefg" texts
    // below lay them out.
    const Case cases[] = {
        {"no problems", {0, 1, 0, 0, {}, {}}, 1},
        {"the largest numbers", {41, 42, ~0ull, ~0ull, {}, {}}, 4096},
        {"problems whose bytes look like the manifest's own lines",
         {3, 8, 0x00000000ffffffffULL, 12345,
          {{"a\nproblems 9\nb.txt", "No such file or directory"},
           {"checksum 0123456789abcdef", ""},
           {" leading space.txt", "Permission denied\n"},
           {"caf\xE9\x80.txt", "Is a directory"}},
          {}},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one case's manifest from being read by the next.
        const TempFolder folder;
        const std::string path = folder.write("share.manifest", manifestText(c.tally, c.partitions));
        unsigned partitions = 0;
        const ShareTally back = readManifest(path, partitions);
        EXPECT_EQ(partitions, c.partitions);
        EXPECT_EQ(back.share, c.tally.share);
        EXPECT_EQ(back.shares, c.tally.shares);
        EXPECT_EQ(back.list, c.tally.list);
        EXPECT_EQ(back.bytesRead, c.tally.bytesRead);
        ASSERT_EQ(back.problems.size(), c.tally.problems.size());
        for (std::size_t i = 0; i < back.problems.size(); ++i) {
            EXPECT_EQ(back.problems[i].path, c.tally.problems[i].path);
            EXPECT_EQ(back.problems[i].reason, c.tally.problems[i].reason);
        }
        // The part names are not in the manifest, so none come back.
        EXPECT_TRUE(back.parts.empty());
    }
}

TEST(ShareManifest, RefusesDamagedAndForeignFilesNamingThem)
{
    ShareTally tally{2, 5, 0x0123456789abcdefULL, 77, {{"missing.txt", "No such file or directory"}}, {}};
    const std::string good = manifestText(tally, 8);
    // The body is everything before the last "checksum " line, which is the text the checksum
    // covers.
    const std::string body = good.substr(0, good.rfind("checksum "));
    // Flipping the lowest bit changes one byte to a neighbouring value, such as '7' to '6'.
    auto flipped = [&](std::size_t at) {
        std::string text = good;
        text[at] ^= 0x01;
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"a byte changed in the body", flipped(good.find("bytes 77") + 6), "damaged share manifest (checksum mismatch)"},
        {"a byte changed in the checksum", flipped(good.size() - 2), "damaged share manifest (checksum mismatch)"},
        {"cut short", good.substr(0, good.size() - 5), "damaged share manifest (checksum mismatch)"},
        {"cut before its checksum", body, "damaged share manifest (checksum mismatch)"},
        {"a byte added", good + "x", "damaged share manifest (checksum mismatch)"},
        {"no last line feed", good.substr(0, good.size() - 1), "damaged share manifest (checksum mismatch)"},
        {"empty", "", "not a share manifest"},
        {"another text", "hello\n", "not a share manifest"},
        {"a tally file", std::string("TWTALLY\n\x01\0\0\0", 12), "not a share manifest"},
        {"a newer version", "tallyweave share manifest 3\n" + body.substr(body.find('\n') + 1),
         "not a share manifest"},
        {"an older version", "tallyweave share manifest 1\nshare 0 of 1\n",
         "a share manifest of an older version, which does not say what list its share is of: count the share again"},
        {"a word misspelt, resealed", sealed("tallyweave share manifest 2\nshare 2 from 5\npartitions 8\nlist "
                                             "0123456789abcdef\nbytes 77\nproblems 0\n"),
         "damaged share manifest"},
        {"a list not in hex, resealed", sealed("tallyweave share manifest 2\nshare 2 of 5\npartitions 8\nlist "
                                               "0123456789abcdeg\nbytes 77\nproblems 0\n"),
         "damaged share manifest"},
        {"a short list, resealed", sealed("tallyweave share manifest 2\nshare 2 of 5\npartitions 8\nlist "
                                          "0123456789abcde\nbytes 77\nproblems 0\n"),
         "damaged share manifest"},
        {"a line missing, resealed", sealed("tallyweave share manifest 2\nshare 2 of 5\nlist "
                                            "0123456789abcdef\nbytes 77\nproblems 0\n"),
         "damaged share manifest"},
        {"fewer problems than it says, resealed", sealed("tallyweave share manifest 2\nshare 2 of 5\npartitions 8\nlist "
                                                         "0123456789abcdef\nbytes 77\nproblems 2\n3 4\nabcdefg\n"),
         "damaged share manifest"},
        {"a problem longer than the text, resealed",
         sealed("tallyweave share manifest 2\nshare 2 of 5\npartitions 8\nlist 0123456789abcdef\nbytes 77\nproblems "
                "1\n30 4\nabcdefg\n"),
         "damaged share manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const std::string path = folder.write("share.manifest", c.text);
        unsigned partitions = 0;
        try {
            readManifest(path, partitions);
            ADD_FAILURE() << "the manifest was read";
        } catch (const engine::TallyFileError& error) {
            // Both the path and the exact reason are checked, so the reason carries no path of its
            // own.
            EXPECT_EQ(error.path(), path);
            EXPECT_EQ(error.reason(), c.reason);
        }
    }
    // The unchanged text is read, and one that is missing is named with the system's reason.
    const TempFolder folder;
    unsigned partitions = 0;
    // The same text that every case above damaged is read without trouble, so the refusals come
    // from the damage alone.
    EXPECT_EQ(readManifest(folder.write("good.manifest", good), partitions).bytesRead, 77u);
    // The reason for a missing file is the system's error text, not one of the manifest's own
    // reasons.
    const std::string missing = (folder.path() / "missing.manifest").string();
    try {
        readManifest(missing, partitions);
        ADD_FAILURE() << "a missing manifest was read";
    } catch (const engine::TallyFileError& error) {
        EXPECT_EQ(error.path(), missing);
        EXPECT_EQ(error.reason(), "No such file or directory");
    }
}

}  // namespace
}  // namespace tallyweave::cluster
