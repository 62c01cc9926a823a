/*
 * Checks splitIntoShares() on real files of given sizes, including missing files and folders. It
 * confirms that the shares run one after another and end where the byte goals put them. It also
 * checks that shareCount() and sharesOfRank() give every share to exactly one rank.
 */
#include "cluster/share_plan.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/temp_folder.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;

// Negative sizes mark entries that are not regular files, since a real size is never below zero.
constexpr long kMissing = -1;  // a file that is not there
constexpr long kFolder = -2;   // a folder in the list

// Files of the sizes given, in a temporary folder, in list order.
std::vector<std::string> filesOfSizes(const TempFolder& folder, const std::vector<long>& sizes)
{
    std::vector<std::string> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        if (sizes[i] == kMissing) {
            files.push_back((folder.path() / name).string());
        } else if (sizes[i] == kFolder) {
            std::filesystem::create_directory(folder.path() / name);
            files.push_back((folder.path() / name).string());
        } else {
            // A file of n bytes is made of n 'x' characters.
            files.push_back(folder.write(name, std::string(static_cast<std::size_t>(sizes[i]), 'x')));
        }
    }
    return files;
}

TEST(ShareSplit, CutsTheListInOrderByBytes)
{
    struct Case {
        const char* name;
        std::vector<long> sizes;
        std::size_t shares;
        std::vector<std::size_t> ends;
    };
    // {100, 1, 1, 1} in 2 shares: the goal is 51.5, and the first file's middle, 50, is before it,
    // so the file is taken. {1, 100}: the goal is 50.5, and 1 + 50 = 51 is not before it, so the
    // large file waits. {100} in 3 shares: the first goal, 33.3, is before the middle, but the
    // second goal, 66.7, is past it. {10, missing, folder, 10}: after the first file the total is
    // 10, which still meets the goal of 10, so the empty entries join it.
    const Case cases[] = {
        {"one share", {3, 4, 5}, 1, {3}},
        {"no shares counts as one", {10, 10}, 0, {2}},
        {"equal files, a goal met exactly", {10, 10, 10, 10}, 2, {2, 4}},
        // Share 0's goal is 7.5 bytes: the first file's middle lies before it; share 1's is
        // 15, and the second file's middle lies on it, which is not before it.
        {"a share left empty between files", {10, 10, 10}, 4, {1, 1, 2, 3}},
        {"a large file first goes to the first share", {100, 1, 1, 1}, 2, {1, 4}},
        {"a large file whose middle is past the goal waits", {1, 100}, 2, {1, 2}},
        {"one file goes to the share nearest its middle", {100}, 3, {0, 1, 1}},
        {"more shares than files", {5, 5}, 5, {0, 1, 1, 2, 2}},
        {"no files", {}, 3, {0, 0, 0}},
        {"no bytes at all: by number", {0, 0, 0, 0, 0}, 2, {2, 5}},
        {"files that can't be examined count as empty", {kMissing, kMissing, kMissing}, 3, {1, 2, 3}},
        // The empty entries after the goal's file add nothing to share 0, so they join it.
        {"a missing file and a folder weigh nothing", {10, kMissing, kFolder, 10}, 2, {3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        const std::vector<std::string> files = filesOfSizes(folder, c.sizes);
        const std::vector<Share> shares = splitIntoShares(files, c.shares);
        std::vector<std::size_t> ends;
        std::size_t begin = 0;
        for (const Share& share : shares) {
            // Each share must begin where the one before ended, starting at 0.
            EXPECT_EQ(share.begin, begin) << "shares are not runs of the list one after the other";
            begin = share.end;
            ends.push_back(share.end);
        }
        EXPECT_EQ(ends, c.ends);
    }
}

TEST(ShareSplit, GivesEveryShareToOneRank)
{
    for (const int ranks : {1, 2, 3, 5}) {
        for (const bool workFolder : {false, true}) {
            const std::size_t shares = shareCount(ranks, workFolder);
            SCOPED_TRACE(std::to_string(ranks) + " ranks, " + std::to_string(shares) + " shares");
            // With a work folder, each rank gets 4 shares.
            EXPECT_EQ(shares, static_cast<std::size_t>(ranks) * (workFolder ? 4 : 1));
            std::vector<int> counter(shares, -1);
            for (int rank = 0; rank < ranks; ++rank) {
                const std::vector<std::size_t> mine = sharesOfRank(rank, ranks, shares);
                // Shares come in whole multiples of ranks here, so every rank gets the same
                // number.
                EXPECT_EQ(mine.size(), shares / static_cast<std::size_t>(ranks));
                for (const std::size_t s : mine) {
                    ASSERT_LT(s, shares);
                    EXPECT_EQ(counter[s], -1) << "share " << s << " given twice";
                    counter[s] = rank;
                    // Rank r gets exactly the shares whose number leaves r when divided by the
                    // number of ranks.
                    EXPECT_EQ(s % static_cast<std::size_t>(ranks), static_cast<std::size_t>(rank));
                }
            }
            for (std::size_t s = 0; s < shares; ++s)
                EXPECT_NE(counter[s], -1) << "share " << s << " given to no rank";
        }
    }
    // A rank whose number is past the last share gets nothing.
    EXPECT_TRUE(sharesOfRank(3, 4, 2).empty());
}

}  // namespace
}  // namespace tallyweave::cluster
