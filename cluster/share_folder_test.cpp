/*
 * Tests restarting a count in shares. One share is counted with ShareFolder::count and then
 * changed on disk in one way per case. ShareFolder::complete must take it only when the manifest
 * and every part are whole and in their place. A second test checks that count removes leftover
 * ".writing" parts of its own share and of no other.
 */
#include "cluster/share_folder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/temp_folder.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;
namespace fs = std::filesystem;

constexpr unsigned kPartitions = 2;

// A small count: lengths 2 and 3, one thread, a budget of 64 << 20 = 67108864 bytes, and the
// test's folder for temporary files.
engine::CountOptions smallCount(const std::string& tempDir)
{
    engine::CountOptions options;
    options.lengths = {2, 3};
    options.threads = 1;
    options.memoryBudget = 64u << 20;
    options.tempDir = tempDir;
    return options;
}

// Names are sorted so a listing compares with an expected list whatever order the directory gives.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A job started again takes a share only when every file of it is whole and of its place.
TEST(ShareFolderRestart, TakesOnlyAWholeShareOfItsPartitions)
{
    struct Case {
        const char* name;
        // change damages the counted share, askedPartitions is what complete() is asked for, and
        // complete says whether it must accept.
        std::function<void(const ShareTally& tally)> change;
        unsigned askedPartitions;
        bool complete;
    };
    const Case cases[] = {
        {"as written", [](const ShareTally&) {}, kPartitions, true},
        {"asked for another number of partitions", [](const ShareTally&) {}, kPartitions + 1, false},
        {"a part missing", [](const ShareTally& tally) { fs::remove(tally.parts[1]); }, kPartitions, false},
        {"a part cut short", [](const ShareTally& tally) { fs::resize_file(tally.parts[0], fs::file_size(tally.parts[0]) - 3); },
         kPartitions, false},
        {"a byte of a part changed",
         [](const ShareTally& tally) {
             std::fstream part(tally.parts[0], std::ios::in | std::ios::out | std::ios::binary);
             // Overwrites one byte in place at offset 60.
             part.seekp(60);
             part.put('X');
         },
         kPartitions, false},
        {"the parts swapped",
         [](const ShareTally& tally) {
             // Swapping the names leaves each part whole but under the other partition's name.
             fs::rename(tally.parts[0], tally.parts[0] + ".old");
             fs::rename(tally.parts[1], tally.parts[0]);
             fs::rename(tally.parts[0] + ".old", tally.parts[1]);
         },
         kPartitions, false},
        {"the manifest missing",
         [](const ShareTally& tally) {
             // The manifest's name is the part name cut at "-part-" plus ".manifest".
             fs::remove(tally.parts[0].substr(0, tally.parts[0].find("-part-")) + ".manifest");
         },
         kPartitions, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder temp;
        const std::string text = temp.write("text.txt", "one two three one two three\nfour one two three four\n");
        // The second file does not exist, so the count records it as its one problem.
        const std::vector<std::string> files = {text, (temp.path() / "missing.txt").string()};
        const ShareFolder folder((temp.path() / "shares").string());
        fs::create_directories(folder.folder());
        const std::uint64_t fingerprint = shareFingerprint(files, {2, 3});
        bool cancelled = false;
        // Share 1 of 3 with list 77, which the manifest must give back unchanged.
        const ShareTally counted = folder.count(1, 3, fingerprint, 77, kPartitions, files, smallCount(temp.path().string()),
                                                nullptr, cancelled);
        ASSERT_FALSE(cancelled);
        ASSERT_EQ(counted.parts.size(), kPartitions);
        c.change(counted);
        const std::optional<ShareTally> found = folder.complete(1, 3, fingerprint, c.askedPartitions);
        ASSERT_EQ(found.has_value(), c.complete);
        if (found) {
            EXPECT_EQ(found->parts, counted.parts);
            EXPECT_EQ(found->list, 77u);
            EXPECT_EQ(found->bytesRead, counted.bytesRead);
            ASSERT_EQ(found->problems.size(), 1u);
            EXPECT_EQ(found->problems[0].path, files[1]);
        }
        // Another share, or the same files changed, is not this share.
        EXPECT_FALSE(folder.complete(0, 3, fingerprint, kPartitions));
        EXPECT_FALSE(folder.complete(1, 3, fingerprint + 1, kPartitions));
    }
}

// Parts a killed count of the same share was writing are removed before it is counted again;
// those of other shares stay for their own counts.
TEST(ShareFolderRestart, RemovesTheUnfinishedPartsOfTheShareItCounts)
{
    const TempFolder temp;
    const std::string text = temp.write("text.txt", "one two three one two three\n");
    const std::vector<std::string> files = {text};
    const ShareFolder folder((temp.path() / "shares").string());
    fs::create_directories(folder.folder());
    const std::vector<std::string> left = {
        "share-1-of-3-0000000000000001-part-0-of-2.tally.writing",  // this share, older files
        "share-1-of-3-0000000000000002-part-1-of-5.tally.writing",  // this share, other partitions
        "share-2-of-3-0000000000000001-part-0-of-2.tally.writing",  // another share
        "share-1-of-4-0000000000000001-part-0-of-2.tally.writing",  // a share of another cut
    };
    for (const std::string& name : left)
        temp.write("shares/" + name, "unfinished");
    const std::uint64_t fingerprint = shareFingerprint(files, {2, 3});
    bool cancelled = false;
    folder.count(1, 3, fingerprint, 77, kPartitions, files, smallCount(temp.path().string()), nullptr, cancelled);
    // The stem that the new parts and manifest are named from.
    const std::string stem = shareName(1, 3, fingerprint);
    // Only this count's files and the two leftovers outside share 1 of 3 remain. left[0] and
    // left[1] matched this share whatever their fingerprint or partition count.
    const std::vector<std::string> expected = {
        stem + "-part-0-of-2.tally",
        stem + "-part-1-of-2.tally",
        stem + ".manifest",
        left[3],
        left[2],
    };
    // namesIn sorts, so the expectation is sorted too.
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(namesIn(folder.folder()), sorted);
}

}  // namespace
}  // namespace tallyweave::cluster
