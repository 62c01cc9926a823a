/*
 * Checks that rows written by RowFile come back unchanged through FileRows at any chunk size, and
 * that FileRows refuses cut input or oversized numbers with a fixed message. It also checks that
 * mergeRows puts several cursors into one table order, whether they read local files or, through
 * sendRows and RankRows, the files of other ranks over a thread transport. Row is an owned,
 * comparable and printable copy of a row. writeRows, readAll and the Rows sink move rows between
 * Row and the engine's row types.
 */
#include "cluster/row_stream.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/testing/thread_transport.h"
#include "engine/tally_runs.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;

// An owned copy of a row, so rows from a cursor or sink can be compared with the defaulted == and
// printed by gtest when a check fails.
struct Row {
    std::string phrase;
    std::uint64_t count = 0;
    std::uint32_t words = 0;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.count << " '" << row.phrase << "' (" << row.words << " words)";
}

class Rows final : public engine::RowSink {
public:
    // Copies each phrase into a std::string so the collected rows own their text.
    void row(const engine::PhraseRow& row) override { rows.push_back({std::string(row.phrase), row.count, row.words}); }
    std::vector<Row> rows;
};

// Writes the rows to a new file in the folder and returns its path. RowFile::row takes phrase,
// words, count, which is the reverse of Row's order after the phrase. finish() ends the file
// before anything reads it back.
std::string writeRows(const TempFolder& folder, const std::string& name, const std::vector<Row>& rows)
{
    const std::string path = (folder.path() / name).string();
    RowFile file(path);
    for (const Row& row : rows)
        file.row({row.phrase, row.words, row.count});
    file.finish();
    return path;
}

// Drains the cursor: next() advances and row() gives the current row, which is copied before the
// next call.
std::vector<Row> readAll(RowCursor& cursor)
{
    std::vector<Row> rows;
    while (cursor.next())
        rows.push_back({std::string(cursor.row().phrase), cursor.row().count, cursor.row().words});
    return rows;
}

Row row(std::string phrase, std::uint64_t count)
{
    // The word count is taken before the phrase is moved into the result, and comes from the
    // engine's own wordsOf, so it matches what the engine writes.
    const std::uint32_t words = engine::wordsOf(phrase);
    return {std::move(phrase), count, words};
}

// Rows whose records straddle every size of chunk a cursor may read.
std::vector<Row> awkwardRows()
{
    // Counts sit on both sides of 128 and at 16384, 2^63 + 5 and the uint64 maximum. One phrase is
    // 3002 bytes long, and one holds bytes above 0x7F.
    return {
        row("a", 2),
        row("a b", 127),
        row("caf\xC3\xA9 au lait", 128),
        row(std::string(3000, 'x') + " y", 16384),
        row("z", (1ull << 63) + 5),
        row("a long count", std::numeric_limits<std::uint64_t>::max()),
    };
}

TEST(RowStream, ReadsBackWhatWasWrittenWhateverTheChunk)
{
    const TempFolder folder;
    const std::vector<Row> rows = awkwardRows();
    const std::string path = writeRows(folder, "rows", rows);
    // Chunks of 1, 2 and 7 bytes cut almost every record; 4096 and kRowsChunk cut few or none.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}, kRowsChunk}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        FileRows cursor(path, chunk);
        EXPECT_EQ(readAll(cursor), rows);
        // An exhausted cursor keeps returning false.
        EXPECT_FALSE(cursor.next());
    }
    // A file of no rows gives no row at the first call.
    FileRows empty(writeRows(folder, "empty", {}));
    EXPECT_FALSE(empty.next());
}

TEST(RowStream, RefusesRowsCutShortOrWithANumberPast64Bits)
{
    const TempFolder folder;
    // The raw bytes of a whole two-row file, from which the cut cases are taken.
    const std::string whole = [&] {
        std::ifstream in(writeRows(folder, "whole", {row("one two", 5), row("three four", 300)}), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // rowsBefore is how many rows must read cleanly before the damaged one, and error is the exact
    // message next() must throw.
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t rowsBefore;
        const char* error;
    };
    const std::string tooLong = std::string(9, '\xFF') + '\x02' + '\x01' + "x";
    const Case cases[] = {
        {"cut in a phrase", whole.substr(0, whole.size() - 3), 1, "the rows of a rank end in the middle of a row"},
        {"cut in a count", whole.substr(0, 10), 1, "the rows of a rank end in the middle of a row"},
        {"a count past 64 bits", tooLong, 0, "the rows of a rank hold a number past 64 bits"},
        {"a length past 64 bits", std::string("\x05") + std::string(10, '\x80') + "x", 0,
         "the rows of a rank hold a number past 64 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is read at chunk sizes 1, 3 and the default, so the damage is found wherever a
        // chunk boundary falls.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, kRowsChunk}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            FileRows cursor(folder.write(c.name, c.bytes), chunk);
            for (std::size_t i = 0; i < c.rowsBefore; ++i)
                ASSERT_TRUE(cursor.next());
            // next() must throw std::runtime_error. Returning at all is a failure, and any other
            // exception ends the test.
            try {
                cursor.next();
                ADD_FAILURE() << "a damaged row was read";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
}

TEST(RowStream, MergesCursorsIntoTableOrder)
{
    // Ascending count; equal counts in the order of the phrases' bytes taken unsigned, a proper
    // prefix first.
    const std::vector<std::vector<Row>> parts = {
        {row("b", 2), row("caf\xC3\xA9", 2), row("a", 3), row("z z", 9)},
        {row("a b", 2), row("a b c", 2), row("\xC3\xA9t\xC3\xA9", 2)},
        {},
        {row("a", 2), row("zz", 3), row("y", 9), row("x", 10)},
    };
    // At count 2, "a" comes before "a b", which comes before "a b c" (a proper prefix first), then
    // "b". The phrases whose first byte is above 0x7F come last. The "a" of count 3 then follows
    // every row of count 2.
    const std::vector<Row> expected = {
        row("a", 2), row("a b", 2), row("a b c", 2), row("b", 2), row("caf\xC3\xA9", 2), row("\xC3\xA9t\xC3\xA9", 2),
        row("a", 3), row("zz", 3), row("y", 9), row("z z", 9), row("x", 10),
    };
    const TempFolder folder;
    std::vector<std::unique_ptr<RowCursor>> cursors;
    for (std::size_t i = 0; i < parts.size(); ++i)
        cursors.push_back(std::make_unique<FileRows>(writeRows(folder, "part" + std::to_string(i), parts[i]), 5));
    Rows merged;
    mergeRows(cursors, merged);
    EXPECT_EQ(merged.rows, expected);
}

TEST(RowStream, BringsEveryRanksRowsToRankZeroInTableOrder)
{
    // More than a chunk from each rank, so that rank 0 asks each for more while it merges.
    constexpr int kRanks = 3;
    // A fixed seed makes the rows the same on every run.
    std::mt19937 random(42);
    std::vector<std::vector<Row>> parts(kRanks);
    std::vector<Row> all;
    for (int i = 0; i < 60000; ++i) {
        Row r = row("phrase " + std::to_string(random() % 100000) + " " + std::string(40 + random() % 40, 'q'),
                    2 + random() % 50);
        parts[random() % kRanks].push_back(r);
        all.push_back(r);
    }
    auto before = [](const Row& a, const Row& b) {
        return engine::rowOrder({a.phrase, a.words, a.count}, {b.phrase, b.words, b.count});
    };
    // Each part is sorted by rowOrder and rid of identical rows within it. The same row may still
    // be in two parts, and the merged result must keep both.
    for (auto& part : parts) {
        std::sort(part.begin(), part.end(), before);
        part.erase(std::unique(part.begin(), part.end()), part.end());
    }
    // The expected result is rebuilt from the deduplicated parts.
    all.clear();
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    std::stable_sort(all.begin(), all.end(), before);

    const TempFolder folder;
    std::vector<std::string> files;
    for (int r = 0; r < kRanks; ++r)
        files.push_back(writeRows(folder, "rank" + std::to_string(r), parts[static_cast<std::size_t>(r)]));
    // Makes sure rank 1 has more than one chunk to send.
    ASSERT_GT(std::filesystem::file_size(files[1]), kRowsChunk);
    Rows merged;
    testing::ThreadJob job(kRanks);
    const testing::JobOutcome outcome = job.run([&](Transport& transport) {
        // Ranks other than 0 only send their file to rank 0.
        if (transport.rank() != 0) {
            sendRows(transport, 0, files[static_cast<std::size_t>(transport.rank())]);
            return 0;
        }
        std::vector<std::unique_ptr<RowCursor>> cursors;
        // Rank 0 reads its own file directly and the other ranks' rows through the transport.
        cursors.push_back(std::make_unique<FileRows>(files[0]));
        for (int r = 1; r < kRanks; ++r)
            cursors.push_back(std::make_unique<RankRows>(transport, r));
        mergeRows(cursors, merged);
        return 0;
    });
    EXPECT_EQ(outcome.trouble, "");
    EXPECT_EQ(outcome.status, 0);
    ASSERT_EQ(merged.rows.size(), all.size());
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing tens of thousands of rows.
    EXPECT_TRUE(merged.rows == all);
}

}  // namespace
}  // namespace tallyweave::cluster
