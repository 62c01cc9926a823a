#include "engine/tally_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/test_files.h"

namespace tallyweave::engine {
namespace {

using namespace std::string_literals;
using testing::TempFolder;
using Records = std::vector<std::pair<std::string, std::uint64_t>>;

TallyHeader header(std::uint32_t partition = 1, std::uint32_t partitions = 3)
{
    TallyHeader h;
    h.lengths = {{2, 1}, {5, 2}};
    h.partition = partition;
    h.partitions = partitions;
    return h;
}

void write(const std::string& path, const Records& records, std::size_t blockBytes)
{
    TallyWriter writer(path, header(), blockBytes);
    for (const auto& [phrase, count] : records)
        writer.add(phrase, count);
    writer.finish();
}

Records readAll(TallyReader& reader)
{
    Records out;
    while (reader.next())
        out.emplace_back(std::string(reader.phrase()), reader.count());
    return out;
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void overwrite(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sorted records that share prefixes, cross block edges, and hold counts past 2^32.
Records sample()
{
    Records records;
    for (int i = 0; i < 3000; ++i)
        records.emplace_back("phrase " + std::to_string(100000 + i) + (i % 7 ? " x" : ""), 1 + i * 1234567ull);
    records.insert(records.begin(), {""s, 2});
    records.emplace_back("\xC3\xA9t\xC3\xA9 \0nul"s, 0xFFFFFFFFFFFFFFFFull);
    return records;
}

TEST(TallyFile, RoundTripsRecordsAndHeader)
{
    TempFolder folder;
    for (std::size_t block : {1u, 100u, 1u << 20}) {
        SCOPED_TRACE(block);
        const std::string path = (folder.path() / "run.tally").string();
        write(path, sample(), block);
        TallyReader reader(path, 1, 3);
        EXPECT_EQ(reader.header().records, sample().size());
        EXPECT_EQ(reader.header().lengths, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 1}, {5, 2}}));
        EXPECT_EQ(readAll(reader), sample());
        EXPECT_FALSE(reader.next());
    }
    const std::string empty = (folder.path() / "empty.tally").string();
    write(empty, {}, 1 << 20);
    TallyReader reader(empty);
    EXPECT_FALSE(reader.next());
}

// Damage of every kind is reported with the file's path, before any record of the damaged
// part is handed out.
TEST(TallyFile, DetectsDamagedFilesByPath)
{
    TempFolder folder;
    const std::string good = (folder.path() / "good.tally").string();
    write(good, sample(), 4096);
    const std::string bytes = bytesOf(good);
    const std::size_t middle = bytes.size() / 2;
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
        std::uint32_t partition = 1;
    };
    std::string flipped = bytes;
    flipped[middle] ^= 0x10;
    std::string version = bytes;
    version[8] = 2;
    std::string headerFlip = bytes;
    headerFlip[13] ^= 1;
    const Case cases[] = {
        {"flipped byte in a block", flipped, "damaged block (checksum mismatch)"},
        {"cut in the middle", bytes.substr(0, middle), "cut short"},
        {"end mark cut off", bytes.substr(0, bytes.size() - 16), "cut short (no end mark)"},
        {"bytes after the end", bytes + "x", "has bytes after its end mark"},
        {"another version", version, "tally format version 2, this program reads version 1"},
        {"damaged header", headerFlip, "damaged header, or the file was never finished"},
        {"foreign file", "<html>hello</html>\n" + std::string(64, ' '), "not a tally file"},
        {"empty file", "", "not a tally file"},
        {"another partition", bytes, "holds partition 2 of 3, not 3 of 3", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path() / (std::string(c.name) + ".tally")).string();
        overwrite(path, c.bytes);
        try {
            TallyReader reader(path, c.partition, 3);
            std::size_t seen = 0;
            while (reader.next())
                ++seen;
            ADD_FAILURE() << "read " << seen << " records without an error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.path(), path);
            EXPECT_EQ(error.what(), path + ": " + c.reason);
        }
    }
}

TEST(TallyFile, AnUnfinishedFileIsNotAWholeOne)
{
    TempFolder folder;
    const std::string path = (folder.path() / "unfinished.tally").string();
    {
        TallyWriter writer(path, header(), 64);
        for (const auto& [phrase, count] : sample())
            writer.add(phrase, count);
        // Destroyed without finish(): the run that wrote it failed.
    }
    EXPECT_THROW(TallyReader reader(path), TallyFileError);
}

TEST(TallyFile, AFullDiskNamesTheFile)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    try {
        TallyWriter writer("/dev/full", header(), 16);
        for (const auto& [phrase, count] : sample())
            writer.add(phrase, count);
        writer.finish();
        ADD_FAILURE() << "no error";
    } catch (const TallyFileError& error) {
        EXPECT_STREQ(error.what(), "/dev/full: No space left on device");
    }
}

}  // namespace
}  // namespace tallyweave::engine
