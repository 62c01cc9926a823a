#include "cluster/partition_exchange.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/testing/thread_transport.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;
namespace fs = std::filesystem;

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file reaches the rank of its partition whole, whether it fits in a round or spans
// many, is empty, or ends where a round ends.
TEST(PartitionExchange, GivesEachRankEveryFileOfItsPartition)
{
    constexpr int kRanks = 3;
    constexpr std::size_t kChunk = 7;
    // [rank][partition]: the sizes of that rank's files of that partition. Each file goes with
    // 8 bytes of its size before it: those of 6 and 13 bytes end where a round ends.
    const std::vector<std::vector<std::vector<std::size_t>>> sizes = {
        {{3}, {0, 1}, {6, 7}},
        {{8, 0}, {5}, {}},
        {{26}, {13, 9, 0}, {1}},
    };
    const TempFolder temp;
    // [rank][partition][file]: path and bytes.
    std::vector<std::vector<std::vector<std::string>>> paths(kRanks), bytes(kRanks);
    for (int r = 0; r < kRanks; ++r) {
        fs::create_directories(temp.path() / ("rank" + std::to_string(r)));
        for (int q = 0; q < kRanks; ++q) {
            paths[r].emplace_back();
            bytes[r].emplace_back();
            for (const std::size_t size : sizes[r][q]) {
                std::string text;
                for (std::size_t i = 0; i < size; ++i)
                    text.push_back(static_cast<char>('a' + (r * 7 + q * 3 + i + paths[r][q].size()) % 26));
                const std::string name = "own-" + std::to_string(q) + "-" + std::to_string(paths[r][q].size());
                paths[r][q].push_back(temp.write(name + "-of-" + std::to_string(r), text));
                bytes[r][q].push_back(text);
            }
        }
    }
    std::vector<Exchanged> results(kRanks);
    testing::ThreadJob job(kRanks);
    const testing::JobOutcome outcome = job.run([&](Transport& transport) {
        const int r = transport.rank();
        results[r] = exchangePartitions(transport, paths[r], kChunk, (temp.path() / ("rank" + std::to_string(r))).string());
        return 0;
    });
    ASSERT_EQ(outcome.trouble, "");
    ASSERT_FALSE(outcome.aborted);
    for (int q = 0; q < kRanks; ++q) {
        SCOPED_TRACE("rank " + std::to_string(q));
        const Exchanged& got = results[q];
        // Its own files first, as they are; then rank by rank, what each sent it.
        std::vector<std::string> expectedBytes = bytes[q][q];
        std::vector<std::string> expectedPaths = paths[q][q];
        const fs::path folder = temp.path() / ("rank" + std::to_string(q));
        for (int r = 0; r < kRanks; ++r) {
            if (r == q)
                continue;
            for (std::size_t i = 0; i < bytes[r][q].size(); ++i) {
                expectedBytes.push_back(bytes[r][q][i]);
                expectedPaths.push_back((folder / ("from-" + std::to_string(r) + "-" + std::to_string(i) + ".tally")).string());
            }
        }
        EXPECT_EQ(got.files, expectedPaths);
        std::vector<std::string> gotBytes;
        for (const std::string& path : got.files)
            gotBytes.push_back(contentOf(path));
        EXPECT_EQ(gotBytes, expectedBytes);
        // What it sent: every file for another rank, with the 8 bytes of its size.
        std::uint64_t sent = 0;
        for (int other = 0; other < kRanks; ++other)
            if (other != q)
                for (const std::string& file : bytes[q][other])
                    sent += 8 + file.size();
        EXPECT_EQ(got.sent, sent);
    }
}

TEST(PartitionExchange, NamesAFileThatCannotBeWritten)
{
    const TempFolder temp;
    const std::string file = temp.write("part", "some bytes");
    std::vector<std::string> errors(2);
    testing::ThreadJob job(2);
    const testing::JobOutcome outcome = job.run([&](Transport& transport) {
        const int r = transport.rank();
        std::vector<std::vector<std::string>> filesFor(2);
        filesFor[1 - r] = {file};
        try {
            exchangePartitions(transport, filesFor, 4, (temp.path() / ("missing" + std::to_string(r))).string());
        } catch (const std::exception& error) {
            errors[r] = error.what();
        }
        return 0;
    });
    EXPECT_EQ(outcome.trouble, "");
    for (int r = 0; r < 2; ++r)
        EXPECT_EQ(errors[r], (temp.path() / ("missing" + std::to_string(r)) / ("from-" + std::to_string(1 - r) + "-0.tally"))
                                     .string() +
                                 ": No such file or directory");
}

}  // namespace
}  // namespace tallyweave::cluster
