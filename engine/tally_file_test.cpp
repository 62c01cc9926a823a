#include "engine/tally_file.h"

#include <map>
#include <random>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "engine/tally_runs.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {
namespace {

using namespace std::string_literals;
using testing::TempFolder;
using Records = std::vector<std::pair<std::string, std::uint64_t>>;

TallyHeader header(std::uint32_t partition = 1, std::uint32_t partitions = 3,
                   TallyCompression compression = TallyCompression::none)
{
    TallyHeader h;
    h.lengths = {{2, 1}, {5, 2}};
    h.partition = partition;
    h.partitions = partitions;
    h.compression = compression;
    return h;
}

void write(const std::string& path, const Records& records, std::size_t blockBytes,
           TallyCompression compression = TallyCompression::none)
{
    TallyWriter writer(path, header(1, 3, compression), blockBytes);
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

// Files without compression are of version 1, as older programs wrote and read them;
// compressed ones are of version 2, and smaller.
TEST(TallyFile, RoundTripsRecordsAndHeader)
{
    TempFolder folder;
    for (const TallyCompression compression : {TallyCompression::none, TallyCompression::zstd}) {
    for (std::size_t block : {1u, 100u, 1u << 20}) {
        SCOPED_TRACE(block);
        SCOPED_TRACE(static_cast<int>(compression));
        const std::string path = (folder.path() / "run.tally").string();
        write(path, sample(), block, compression);
        EXPECT_EQ(bytesOf(path)[8], compression == TallyCompression::none ? 1 : 2);
        if (block == 1u << 20 && compression == TallyCompression::zstd) {
            const std::string plain = (folder.path() / "plain.tally").string();
            write(plain, sample(), block);
            EXPECT_LT(bytesOf(path).size(), bytesOf(plain).size());
        }
        TallyReader reader(path, 1, 3);
        EXPECT_EQ(reader.header().compression, compression);
        EXPECT_EQ(reader.header().records, sample().size());
        EXPECT_EQ(reader.header().lengths, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 1}, {5, 2}}));
        EXPECT_EQ(readAll(reader), sample());
        EXPECT_FALSE(reader.next());
    }
    }
    for (const TallyCompression compression : {TallyCompression::none, TallyCompression::zstd}) {
        const std::string empty = (folder.path() / "empty.tally").string();
        write(empty, {}, 1 << 20, compression);
        TallyReader reader(empty);
        EXPECT_FALSE(reader.next());
    }
}

// Damage of every kind is reported with the file's path, before any record of the damaged
// part is handed out.
TEST(TallyFile, DetectsDamagedFilesByPath)
{
    for (const TallyCompression compression : {TallyCompression::none, TallyCompression::zstd}) {
    SCOPED_TRACE(static_cast<int>(compression));
    TempFolder folder;
    const std::string good = (folder.path() / "good.tally").string();
    write(good, sample(), 4096, compression);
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
    version[8] = 5;
    std::string headerFlip = bytes;
    headerFlip[13] ^= 1;
    const Case cases[] = {
        {"flipped byte in a block", flipped, "damaged block (checksum mismatch)"},
        {"cut in the middle", bytes.substr(0, middle), "cut short"},
        {"end mark cut off", bytes.substr(0, bytes.size() - 16), "cut short (no end mark)"},
        {"bytes after the end", bytes + "x", "has bytes after its end mark"},
        {"another version", version, "tally format version 5, this program reads versions 1 to 4"},
        {"damaged header", headerFlip, "damaged header, or the file was never finished"},
        {"foreign file", "<html>hello</html>\n" + std::string(64, ' '), "not a tally file"},
        {"empty file", "", "not a tally file"},
        {"another partition", bytes, "holds partition 1 of 3, not 2 of 3", 2},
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
}

// What only a compressed file can hold wrong, behind checksums that match, as a faulty writer
// elsewhere could make it: an unknown compression, a block that is not a frame.
TEST(TallyFile, RefusesCompressedBlocksItCannotRead)
{
    TempFolder folder;
    const std::string good = (folder.path() / "good.tally").string();
    write(good, sample(), 4096, TallyCompression::zstd);
    const std::string bytes = bytesOf(good);
    // The header: 24 fixed bytes, two (length, weight) pairs, the compression, the record
    // count and the checksum.
    const std::size_t headerBytes = 24 + 16 + 4 + 8 + 8;
    auto resum = [](std::string& file, std::size_t from, std::size_t size, std::size_t at) {
        const std::uint64_t sum = XXH3_64bits(file.data() + from, size);
        for (int i = 0; i < 8; ++i)
            file[at + i] = static_cast<char>(sum >> (8 * i));
    };
    std::string unknown = bytes;
    unknown[24 + 16] = 7;
    resum(unknown, 0, headerBytes - 8, headerBytes - 8);
    std::string notAFrame = bytes;
    // The first block: payload size, records, checksum, payload.
    const std::size_t payload = headerBytes + 16;
    const auto size = static_cast<unsigned char>(bytes[headerBytes]) | static_cast<unsigned char>(bytes[headerBytes + 1]) << 8;
    for (std::size_t i = payload; i < payload + size; ++i)
        notAFrame[i] = static_cast<char>(i * 131);
    resum(notAFrame, payload, size, headerBytes + 8);
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"unknown compression", unknown, "compressed in an unknown way (7)"},
        {"not a frame", notAFrame, "damaged block (its compressed records do not say their size)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path() / (std::string(c.name) + ".tally")).string();
        overwrite(path, c.bytes);
        try {
            TallyReader reader(path);
            while (reader.next()) {
            }
            ADD_FAILURE() << "no error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.what(), path + ": " + c.reason);
        }
    }
}

// Files read one after the other give their records as one file would, the empty ones
// included; a file that does not follow on, or holds another partition or damage, is reported
// by its own path.
TEST(TallyFile, ReadsFilesThatFollowOnAsOne)
{
    TempFolder folder;
    const Records all = sample();
    auto path = [&](const std::string& name) { return (folder.path() / (name + ".tally")).string(); };
    const std::size_t third = all.size() / 3;
    write(path("a"), Records(all.begin(), all.begin() + third), 4096);
    write(path("empty"), {}, 4096);
    write(path("b"), Records(all.begin() + third, all.begin() + 2 * third), 4096);
    write(path("c"), Records(all.begin() + 2 * third, all.end()), 4096);
    {
        TallyReader reader(path("a"), 1, 3);
        for (const char* next : {"empty", "b", "c"})
            reader.thenRead(path(next));
        EXPECT_EQ(readAll(reader), all);
        EXPECT_FALSE(reader.next());
    }

    {
        SCOPED_TRACE("records that do not follow on");
        TallyReader reader(path("b"), 1, 3);
        reader.thenRead(path("a"));
        try {
            readAll(reader);
            ADD_FAILURE() << "read without an error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.what(), path("a") + ": records out of order");
        }
    }
    {
        SCOPED_TRACE("another partition");
        const std::string other = path("other");
        TallyWriter writer(other, header(2, 3));
        writer.add(all.back().first + "z", 1);
        writer.finish();
        TallyReader reader(path("a"), 1, 3);
        reader.thenRead(other);
        try {
            readAll(reader);
            ADD_FAILURE() << "read without an error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.what(), other + ": holds partition 2 of 3, not 1 of 3");
        }
    }
    {
        SCOPED_TRACE("damage in a later file");
        std::string bytes = bytesOf(path("c"));
        bytes[bytes.size() / 2] ^= 0x10;
        overwrite(path("c"), bytes);
        TallyReader reader(path("a"), 1, 3);
        reader.thenRead(path("b"));
        reader.thenRead(path("c"));
        std::size_t seen = 0;
        try {
            while (reader.next())
                ++seen;
            ADD_FAILURE() << "read without an error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.path(), path("c"));
            EXPECT_GE(seen, 2 * third);
        }
    }
}

// A file whose checksums hold but whose records are out of order, or of another partition,
// as a faulty writer elsewhere could make it, is refused before its records mislead a merge.
TEST(TallyFile, RefusesRecordsOutOfOrderOrOfAnotherPartition)
{
    TempFolder folder;
    const struct {
        const char* name;
        Records records;
        std::size_t blockBytes;
    } unordered[] = {
        {"swapped in a block", {{"a b", 1}, {"a c", 1}, {"a ba", 1}}, 1 << 20},
        {"swapped across blocks", {{"a b", 1}, {"a c", 1}, {"a ba", 1}}, 1},
        {"twice in a block", {{"a b", 1}, {"a b", 2}}, 1 << 20},
        {"twice across blocks", {{"a b", 1}, {"a b", 2}}, 1},
        {"a prefix after its phrase", {{"the cat", 1}, {"the", 1}}, 1 << 20},
    };
    for (const auto& c : unordered) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.path() / (std::string(c.name) + ".tally")).string();
        write(path, c.records, c.blockBytes);
        TallyReader reader(path);
        try {
            while (reader.next()) {
            }
            ADD_FAILURE() << "no error";
        } catch (const TallyFileError& error) {
            EXPECT_EQ(error.what(), path + ": records out of order");
        }
    }

    // Phrases of partition 1 of 3 only, and one that is not.
    Records records;
    std::string stranger;
    for (int i = 0; records.size() < 50 || stranger.empty(); ++i) {
        const std::string phrase = "phrase " + std::to_string(1000 + i);
        if (phrasePartition(phrase, 3) == 1)
            records.emplace_back(phrase, 1);
        else if (stranger.empty())
            stranger = phrase;
    }
    const std::string good = (folder.path() / "good.tally").string();
    write(good, records, 64);
    TallyReader checked(good, 1, 3, 1 << 20, true);
    EXPECT_EQ(readAll(checked), records);
    records.emplace_back(stranger, 1);
    std::sort(records.begin(), records.end());
    const std::string bad = (folder.path() / "bad.tally").string();
    write(bad, records, 64);
    TallyReader unchecked(bad, 1, 3);
    EXPECT_EQ(readAll(unchecked), records);
    TallyReader reader(bad, 1, 3, 1 << 20, true);
    EXPECT_THROW(readAll(reader), TallyFileError);
}

// A phrase over 1 GiB was written into a block larger than the format allows, and the file
// the program wrote itself was refused as damaged when read. A long record starts a block of
// its own, and one that no block can hold is written in pieces, in a file of version 3 (or 4
// when compressed); files without such a record keep their version. (A smaller block limit
// stands in for the format's 1 GiB.)
TEST(TallyFile, KeepsEveryBlockWithinTheLimitAndWritesALongerRecordInPieces)
{
    TempFolder folder;
    constexpr std::size_t kLimit = 4096;
    std::string mixed;
    for (int i = 0; mixed.size() < 20000; ++i)
        mixed += "w" + std::to_string(i * 7919 % 100003) + " ";
    struct Case {
        const char* name;
        Records records;
        std::size_t blocks;      // blocks with records
        std::uint32_t version;   // without compression; one more with it
    };
    const Case cases[] = {
        {"long records", {{std::string(1500, 'a'), 2}, {std::string(3000, 'b'), 3}, {std::string(4000, 'c'), 4}, {"d", 5}},
         3, 1},
        {"records longer than a block",
         {{"a", 1}, {"b" + mixed, 7}, {"c", 0xFFFFFFFFFFFFFFFFull}, {"c" + std::string(5000, 'x'), 3}, {"d", 4},
          {std::string(4080, 'e'), 5}},
         6, 3},
    };
    for (const Case& c : cases) {
        for (const TallyCompression compression : {TallyCompression::none, TallyCompression::zstd}) {
            SCOPED_TRACE(std::string(c.name) + (compression == TallyCompression::zstd ? ", compressed" : ""));
            const std::string path = (folder.path() / "long.tally").string();
            {
                TallyWriter writer(path, header(1, 3, compression), 1 << 20, kLimit);
                for (const auto& [phrase, count] : c.records)
                    writer.add(phrase, count);
                writer.finish();
                EXPECT_EQ(writer.records(), c.records.size());
            }
            TallyReader reader(path, 1, 3);
            EXPECT_EQ(readAll(reader), c.records);
            // Walk the blocks: after the header (magic, version, partition, partitions, two
            // lengths, compression in versions 2 and 4, records, checksum) each is its size,
            // its records, its checksum and its payload.
            const std::string bytes = bytesOf(path);
            std::uint32_t version = 0;
            std::memcpy(&version, bytes.data() + 8, 4);
            EXPECT_EQ(version, c.version + (compression == TallyCompression::zstd ? 1 : 0));
            std::size_t at = 8 + 4 + 4 + 4 + 4 + 2 * 8 + (compression == TallyCompression::zstd ? 4 : 0) + 8 + 8;
            std::size_t blocks = 0, pieces = 0;
            for (;;) {
                ASSERT_LE(at + 16, bytes.size());
                std::uint32_t size = 0, count = 0;
                std::memcpy(&size, bytes.data() + at, 4);
                std::memcpy(&count, bytes.data() + at + 4, 4);
                EXPECT_LE(size, kLimit);
                at += 16 + size;
                if (count == 0 && size == 0)
                    break;
                ++(count == 0 ? pieces : blocks);
            }
            EXPECT_EQ(blocks, c.blocks);
            EXPECT_EQ(pieces > 0, c.version >= 3);
        }
    }
}

// Each piece of a record is checked on its own, and pieces that the end mark cuts off are no
// record.
TEST(TallyFile, RefusesADamagedOrUnfinishedRecordInPieces)
{
    TempFolder folder;
    const std::string path = (folder.path() / "pieces.tally").string();
    {
        TallyWriter writer(path, header(), 1 << 20, 4096);
        writer.add(std::string(10000, 'p'), 2);
        writer.finish();
    }
    const std::string good = bytesOf(path);
    const std::size_t firstBlock = 8 + 4 + 4 + 4 + 4 + 2 * 8 + 8 + 8;
    const auto readsAs = [&](const std::string& bytes) {
        overwrite(path, bytes);
        try {
            TallyReader reader(path);
            while (reader.next()) {
            }
            return std::string("read");
        } catch (const TallyFileError& error) {
            return error.reason();
        }
    };
    EXPECT_EQ(readsAs(good), "read");
    std::string flipped = good;
    flipped[firstBlock + 16 + 3000] ^= 0x20;
    EXPECT_EQ(readsAs(flipped), "damaged block (checksum mismatch)");
    // The last piece's record count made 0, and the end mark follows: pieces without records.
    std::string cut = good;
    std::size_t at = firstBlock;
    for (;;) {
        std::uint32_t size = 0, count = 0;
        std::memcpy(&size, cut.data() + at, 4);
        std::memcpy(&count, cut.data() + at + 4, 4);
        if (count == 1) {
            cut.erase(at, 16 + size);
            break;
        }
        at += 16 + size;
    }
    EXPECT_EQ(readsAs(cut), "damaged block (its pieces end without records)");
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

// Merging any number of files, some empty, gives every phrase once in byte order with its
// counts summed: phrases that agree on their first eight bytes or more, that are prefixes of
// others, or that hold NUL and bytes above 0x7F must still come in the order of their bytes.
TEST(TallyMerge, GivesEachPhraseOnceInByteOrderWithItsCountsSummed)
{
    const std::vector<std::string> pool = {
        "", "a", "a b", "a b\0"s, "a b\0c"s, "abcdefgh", "abcdefgh ", "abcdefgh a", "abcdefghij",
        "abcdefgg zz", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9 d", "z", "\x01ctl", "the cat sat on",
        "the cat sat", "the cat sat on the mat", "the cat sat on the mat again", "the cat sat on the mass",
        "the cat sits",
    };
    std::mt19937 random(7);
    TempFolder folder;
    for (std::size_t files : {1u, 2u, 3u, 5u, 8u, 13u}) {
        SCOPED_TRACE(files);
        std::map<std::string, std::uint64_t> expected;
        std::vector<std::unique_ptr<TallyReader>> readers;
        for (std::size_t f = 0; f < files; ++f) {
            std::map<std::string, std::uint64_t> records;
            if (f % 4 != 3)  // every fourth file is empty
                for (const std::string& phrase : pool)
                    if (random() % 2)
                        records[phrase] = 1 + random() % 1000 + (f == 0 ? (std::uint64_t{1} << 33) : 0);
            for (const auto& [phrase, count] : records)
                expected[phrase] += count;
            const std::string path = (folder.path() / ("merge-" + std::to_string(files) + "-" + std::to_string(f))).string();
            write(path, Records(records.begin(), records.end()), 32);
            readers.push_back(std::make_unique<TallyReader>(path));
        }
        TallyMerge merge(std::move(readers));
        Records got;
        while (merge.next())
            got.emplace_back(std::string(merge.phrase()), merge.count());
        EXPECT_EQ(got, Records(expected.begin(), expected.end()));
        EXPECT_FALSE(merge.next());
    }
    EXPECT_FALSE(TallyMerge({}).next());
}

}  // namespace
}  // namespace tallyweave::engine
