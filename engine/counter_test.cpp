#include "engine/counter.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/tally_file.h"
#include "engine/testing/temp_folder.h"
#include "engine/word_dict.h"

namespace tallyweave::engine {
namespace {

using namespace std::string_literals;
using testing::TempFolder;

// Rows written the way the results table shows them: " phrase|words|count".
std::vector<std::string> shown(const PhraseRows& rows)
{
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(" " + std::string(row.phrase) + "|" + std::to_string(row.words) + "|" + std::to_string(row.count));
    return out;
}

// A budget so small that the tally is written out after every batch of a few bytes.
constexpr std::uint64_t kTinyBudget = 1;
constexpr std::size_t kTinyBatch = 16;

std::vector<std::string> count(const std::vector<std::string>& files, std::vector<int> lengths,
                               unsigned threads = 1, std::uint64_t budget = 0)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i)
        paths.push_back(folder.write("f" + std::to_string(i) + ".txt", files[i]));
    CountOptions options;
    options.lengths = std::move(lengths);
    options.threads = threads;
    options.memoryBudget = budget;
    if (budget)
        options.tuning.batchBytes = kTinyBatch;
    const auto rows = shown(countPhrases(paths, options).rows);
    // Both ways of tallying in memory give the same rows.
    for (TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
        options.method = method;
        EXPECT_EQ(shown(countPhrases(paths, options).rows), rows) << "method " << static_cast<int>(method);
    }
    return rows;
}

TEST(Counter, FollowsTheCountingRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<int> lengths;
        std::vector<std::string> rows;
    };
    const std::string longWord(40000, 'w');
    const std::string ten = "x y\n"s + "x y\n" + "x y\n" + "x y\n" + "x y\n" + "x y\n" + "x y\n" + "x y\n" + "x y\n" + "x y\n";
    const Case cases[] = {
        {"the cat sat", {"The cat sat. The cat sat.\n"}, {2}, {" cat sat.|2|2", " the cat|2|2"}},
        {"case folded, punctuation kept", {"Cat sat cat sat cat. sat\n"}, {2}, {" cat sat|2|2"}},
        {"no phrase across lines", {"a b\nc\na b\nc"}, {2}, {" a b|2|2"}},
        {"two files", {"hello world", "Hello World\n"}, {2}, {" hello world|2|2"}},
        {"numeric count order", {"a b\n" "a b\n" + ten}, {2}, {" a b|2|2", " x y|2|10"}},
        {"length listed twice counts twice", {"one two three"}, {2, 2, 3}, {" one two|2|2", " two three|2|2"}},
        {"lone CR ends a line", {"a\rb\na\rb\n"}, {2}, {}},
        {"CR LF and tabs", {"a\tb\r\na  \t b\r\n"}, {2}, {" a b|2|2"}},
        {"no-break space, form feed, vertical tab join", {"a\xC2\xA0" "b a\xC2\xA0" "b x\fy x\fy u\vv u\vv"}, {1},
         {" a\xC2\xA0" "b|1|2", " u\vv|1|2", " x\fy|1|2"}},
        {"proper prefix first", {"the cat the cat sat the cat sat"}, {2, 3},
         {" cat sat|2|2", " the cat sat|3|2", " the cat|2|3"}},
        {"prefix before longer phrase", {"the cat sat\nthe cat sat\n"}, {2, 3},
         {" cat sat|2|2", " the cat|2|2", " the cat sat|3|2"}},
        {"zebra before accented letter", {"\xC3\xA9t\xC3\xA9 zebra zebra \xC3\x89T\xC3\x89"}, {1},
         {" zebra|1|2", " \xC3\xA9t\xC3\xA9|1|2"}},
        {"length longer than every line", {"a b c\na b c"}, {4}, {}},
        {"length one", {"A a b"}, {1}, {" a|1|2"}},
        {"markup stays inside words", {"<b>hello</b> world <b>hello</b> world"}, {2},
         {" <b>hello</b> world|2|2"}},
        {"empty file", {""}, {2}, {}},
        {"zero and negative lengths form nothing", {"a a a"}, {0, -1}, {}},
        {"a longer length listed twice", {"a b c\nx y z w"}, {2, 4, 4}, {" x y z w|4|2"}},
        {"phrases that share their first words", {"a b c a b d a b c a b d e a b d e"}, {3},
         {" a b c|3|2", " b c a|3|2", " b d e|3|2", " c a b|3|2", " a b d|3|3"}},
        {"very long words", {longWord + " x " + longWord + " x Y" + longWord}, {2},
         {" " + longWord + " x|2|2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count(c.files, c.lengths), c.rows);
        EXPECT_EQ(count(c.files, c.lengths, 3, kTinyBudget), c.rows);
    }
}

// Counts were 32 bits: a length listed many times made a frequent phrase's count wrap (#8).
// Rows given to a sink come out as the rows handed back do, in chunks of many rows from
// several partitions at once, with long phrases that tie on their first words.
TEST(Counter, RowsGivenToASinkAreTheRowsHandedBack)
{
    class Collect final : public RowSink {
    public:
        void row(const PhraseRow& row) override
        {
            rows.push_back(" " + std::string(row.phrase) + "|" + std::to_string(row.words) + "|" + std::to_string(row.count));
        }
        std::vector<std::string> rows;
    };
    // About 150,000 repeated phrases of up to six words, with counts 2 to 4.
    std::string text;
    for (int i = 0; i < 30000; ++i) {
        const std::string line = "w" + std::to_string(i % 9973) + " the same start w" + std::to_string(i) + " x" +
                                 std::to_string(i % 7) + "\n";
        text += line + line;
        if (i % 3 == 0)
            text += line;
    }
    TempFolder folder;
    const std::vector<std::string> paths{folder.write("many.txt", text)};
    for (const TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "method " << static_cast<int>(method) << ", threads " << threads);
            CountOptions options;
            options.lengths = {2, 3, 5, 6};
            options.threads = threads;
            options.method = method;
            const std::vector<std::string> rows = shown(countPhrases(paths, options).rows);
            ASSERT_GT(rows.size(), 100000u);
            Collect sink;
            const CountResult streamed = countPhrases(paths, options, nullptr, &sink);
            EXPECT_TRUE(streamed.rows.empty());
            EXPECT_EQ(sink.rows, rows);
        }
    }
}

TEST(Counter, ASortOfMillionsOfPositionsCountsAsTheTablesDo)
{
    // Enough words that the sorted positions' memory is given back while they are scanned,
    // in lines of varied length with phrases repeated near and far apart.
    std::string text;
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 33;
    };
    std::size_t words = 0;
    while (words < 2500000) {
        const std::size_t length = 1 + next() % 30;
        for (std::size_t w = 0; w < length; ++w)
            text += (w ? " w" : "w") + std::to_string(next() % (w % 3 == 0 ? 40 : 3000));
        text += '\n';
        words += length;
    }
    TempFolder folder;
    const std::vector<std::string> paths{folder.write("words.txt", text)};
    CountOptions options;
    options.lengths = {2, 3, 5, 7};
    options.method = TallyMethod::Tables;
    const std::vector<std::string> expected = shown(countPhrases(paths, options).rows);
    ASSERT_GT(expected.size(), 100000u);
    options.method = TallyMethod::Sorted;
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        options.threads = threads;
        EXPECT_EQ(shown(countPhrases(paths, options).rows), expected);
    }
}

TEST(Counter, CountsPastFourBillionDoNotWrap)
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "a ";
    const std::vector<int> lengths(50000, 1);  // 100,000 words, each counted 50,000 times
    for (std::uint64_t budget : {std::uint64_t{0}, kTinyBudget}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(count({text, "a"}, lengths, 2, budget), std::vector<std::string>{" a|1|5000050000"});
    }
}

// Runs are compressed when the disk would not hold them as they are, and only then; either
// way the rows are the same.
TEST(Counter, CompressesTheRunsWhenTheDiskIsShort)
{
    TempFolder folder;
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "w" + std::to_string(i * 7 % 997) + (i % 9 ? " " : "\n");
    const std::vector<std::string> paths = {folder.write("a.txt", text), folder.write("b.txt", text.substr(700))};
    CountOptions options;
    options.lengths = {2, 3, 5};
    options.threads = 2;
    const CountResult whole = countPhrases(paths, options);
    ASSERT_EQ(whole.spills, 0u);
    options.memoryBudget = 300 << 10;
    std::uint64_t free = 0;
    options.seams.freeSpaceHook = [&] { return free; };
    struct Case {
        const char* name;
        RunCompression compression;
        std::uint64_t free;
        bool compressed;
    };
    const Case cases[] = {
        {"ample disk", RunCompression::Auto, std::uint64_t{1} << 40, false},
        {"short disk", RunCompression::Auto, 1 << 20, true},
        {"short disk, never", RunCompression::Never, 1 << 20, false},
        {"ample disk, always", RunCompression::Always, std::uint64_t{1} << 40, true},
    };
    std::uint64_t plainBytes = 0, compressedBytes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.tuning.compressRuns = c.compression;
        free = c.free;
        for (TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
            options.method = method;
            const CountResult result = countPhrases(paths, options);
            EXPECT_GT(result.spills, 2u);
            EXPECT_EQ(result.compressedRuns, c.compressed);
            EXPECT_EQ(shown(result.rows), shown(whole.rows));
            (c.compressed ? compressedBytes : plainBytes) = result.spilledBytes;
        }
    }
    EXPECT_LT(compressedBytes, plainBytes);
}

TEST(Counter, ReadsEveryEncodingAndLineEndAlike)
{
    const std::vector<std::string> expected = {" caf\xC3\xA9 au|2|2"};
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        {"utf-8", "Caf\xC3\xA9 au\nCAF\xC3\x89 AU\n"},
        {"utf-8 with mark", "\xEF\xBB\xBF" "Caf\xC3\xA9 au\r\nCAF\xC3\x89 AU"},
        {"utf-16 le", "\xFF\xFE" "C\0a\0f\0\xE9\0 \0a\0u\0\r\0\n\0C\0A\0F\0\xC9\0 \0A\0U\0"s},
        {"utf-16 be", "\xFE\xFF" "\0C\0a\0f\0\xE9\0 \0a\0u\0\r\0C\0A\0F\0\xC9\0 \0A\0U"s},
        {"windows-1252", "Caf\xE9 au\rCAF\xC9 AU\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count({c.bytes}, {2}), expected);
        // Read and decoded a few bytes at a time, as a file too large to hold whole is.
        TempFolder folder;
        const std::vector<std::string> paths = {folder.write("f", c.bytes)};
        for (std::size_t piece : {4u, 5u, 9u}) {
            CountOptions options;
            options.lengths = {2};
            options.tuning.largeFilePiece = piece;
            options.tuning.readBlock = 3;
            EXPECT_EQ(shown(countPhrases(paths, options).rows), expected) << piece;
        }
    }
}

// A word of many megabytes was held three times (the text, the words waiting to be looked
// up, the dictionary). It is now looked up at once, and a word lower-cased for the count is
// given to the dictionary whole instead of copied: the text and one copy.
TEST(Counter, AVeryLongWordIsKeptOnceAndCountedAsAnyOther)
{
    const std::size_t size = WordResolver::kInternAtOnce + 5;
    const std::string lower(size, 'k');
    const std::string upper(size, 'K');
    {
        WordDict words;
        std::string made = lower;
        const char* const buffer = made.data();
        const std::size_t hash = WordDict::hash(made);
        const WordDict::Interned first = words.intern(std::move(made), hash);
        EXPECT_EQ(first.kept.data(), buffer);  // taken over, not copied
        EXPECT_EQ(first.kept, lower);
        std::string again = lower;
        const WordDict::Interned second = words.intern(std::move(again), hash);
        EXPECT_EQ(second.id, first.id);
        EXPECT_EQ(words.intern(std::string_view(lower), hash).id, first.id);
    }
    TempFolder folder;
    const std::vector<std::string> paths = {
        folder.write("a.txt", upper + " z\n" + lower + " z y\n" + "short " + upper + "\n"),
        folder.write("b.txt", "short " + lower + " z\n")};
    for (unsigned threads : {1u, 2u}) {
        for (TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, method " + std::to_string(static_cast<int>(method)));
            CountOptions options;
            options.lengths = {2};
            options.threads = threads;
            options.method = method;
            const CountResult result = countPhrases(paths, options);
            EXPECT_EQ(shown(result.rows), (std::vector<std::string>{" short " + lower + "|2|2", " " + lower + " z|2|3"}));
        }
    }
}

TEST(Counter, RowsDoNotDependOnThreadsBlocksOrPieces)
{
    std::ostringstream text;
    for (int i = 0; i < 3000; ++i)
        text << "w" << (i * 7919) % 37 << (i % 5 ? " " : "\n") << (i % 11 == 0 ? "W3 w4\r\n" : "");
    TempFolder folder;
    std::vector<std::string> paths;
    for (int f = 0; f < 5; ++f)
        paths.push_back(folder.write("f" + std::to_string(f), text.str().substr(f * 97)));
    // One long line, so pieces and batches must cut inside it.
    std::string line;
    for (int i = 0; i < 3000; ++i)
        line += "v" + std::to_string((i * 31) % 23) + (i % 3 ? " " : "\t");
    // Words seen once, so that some phrases of every length are not repeated.
    for (int i = 0; i < 14; ++i)
        line += " once" + std::to_string(i);
    paths.push_back(folder.write("line", line));
    // A long last line that ends in blanks without a line break: the next file starts a line.
    std::string blank;
    for (int i = 0; i < 500; ++i)
        blank += "u" + std::to_string((i * 13) % 17) + " ";
    blank += std::string(60, 'q') + " " + std::string(700, ' ');
    paths.push_back(folder.write("line-blank", blank));
    // Words far longer than a piece: at a line's start and end, between short words, after a
    // line break in the same piece, and last in the file.
    const std::string giant(5000, 'g');
    const std::string other = std::string(3000, 'h') + "\xc3\xa9" + std::string(3000, 'h');
    paths.push_back(folder.write("giants", giant + " a " + giant + " a\n" + "b c\t" + other + "\r\n" + other + " b c " +
                                               giant + "\nb c\n" + giant + " " + other + "\n" + giant));
    // Lines that end in blanks: a piece cut at such a blank starts with the line break, and the
    // line before must not run on into the next one.
    std::string blankEnds;
    for (int i = 0; i < 40; ++i)
        blankEnds += "alpha" + std::to_string(i % 3) + " beta \ngamma delta \t\r\nepsilon \n";
    paths.push_back(folder.write("blank-ends", blankEnds));
    paths.push_back(paths.front());

    CountOptions reference;
    reference.lengths = {2, 3, 3, 7, 12};
    reference.threads = 1;
    reference.method = TallyMethod::Tables;
    const CountResult whole = countPhrases(paths, reference);
    const auto expected = shown(whole.rows);
    ASSERT_GT(expected.size(), 50u);
    ASSERT_GT(whole.distinctPhrases, expected.size());

    struct Case {
        const char* name;
        unsigned threads;
        std::size_t block, segment, batch, piece = 0;
        TallyMethod method = TallyMethod::Auto;
        std::uint64_t budget = kTinyBudget;  // when the batch is small
    };
    const Case cases[] = {
        {"two threads", 2, kDefaultReadBlock, 1 << 20, 64 << 20},
        {"five threads, tiny pieces", 5, kDefaultReadBlock, 1, 64 << 20},
        {"block edges every 7 bytes", 1, 7, 1 << 20, 64 << 20},
        {"one file a batch", 3, 4096, 333, 1},
        {"long line cut across batches", 2, kDefaultReadBlock, 5, 64},
        {"written out after every batch", 3, 4096, 333, 2000},
        {"sorted, then tables, then written out", 3, 4096, 333, 2000, 0, TallyMethod::Sorted},
        {"sorted in memory", 2, 4096, 333, 2000, 0, TallyMethod::Sorted, 0},
        {"large files in pieces", 2, 64, 1 << 20, 64 << 20, 100},
        {"large files in pieces, tally written out", 3, 64, 50, 3000, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountOptions options = reference;
        options.threads = c.threads;
        options.tuning.readBlock = c.block;
        options.tuning.segmentBytes = c.segment;
        options.tuning.batchBytes = c.batch;
        options.tuning.largeFilePiece = c.piece;
        options.method = c.method;
        options.memoryBudget = c.batch < 4096 ? c.budget : 0;
        const CountResult result = countPhrases(paths, options);
        EXPECT_EQ(shown(result.rows), expected);
        EXPECT_EQ(result.spills > 0, options.memoryBudget != 0);
        EXPECT_EQ(result.distinctPhrases, whole.distinctPhrases);
    }
}

class RecordingObserver final : public CountObserver {
public:
    void progress(const CountProgress& p) override { last = p; ++calls; }
    void fileFailed(const FileProblem& problem) override { problems.push_back(problem); }
    bool cancelled() override { return cancelAfterFiles >= 0 && last.filesDone >= std::size_t(cancelAfterFiles); }

    CountProgress last;
    int calls = 0;
    int cancelAfterFiles = -1;
    std::vector<FileProblem> problems;
};

TEST(Counter, ReportsUnreadableFilesByPathAndGoesOn)
{
    TempFolder folder;
    const std::string good = folder.write("good.txt", "a b a b");
    const std::vector<std::string> paths = {folder.path() / "missing.txt", good, folder.path().string()};
    RecordingObserver observer;
    CountOptions options;
    options.lengths = {2};
    const CountResult result = countPhrases(paths, options, &observer);
    EXPECT_EQ(shown(result.rows), std::vector<std::string>{" a b|2|2"});
    ASSERT_EQ(observer.problems.size(), 2u);
    EXPECT_EQ(observer.problems[0].path, paths[0]);
    EXPECT_EQ(observer.problems[0].reason, "No such file or directory");
    EXPECT_EQ(observer.problems[1].path, paths[2]);
    EXPECT_EQ(observer.problems[1].reason, "Is a directory");
    EXPECT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(observer.last.filesDone, 3u);
    EXPECT_EQ(observer.last.filesTotal, 3u);
    EXPECT_EQ(observer.last.bytesRead, 7u);
}

TEST(Counter, ReadsLargeFilesInTheirTurnAmongSmallOnes)
{
    // Files up to a piece are read ahead on several threads, a larger one on its own, piece
    // by piece: the files must still be taken, reported and counted in list order.
    TempFolder folder;
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big += "x y\n";
    const std::string utf16 = "\xFF\xFE" "a\0 \0b\0"s;
    const std::vector<std::string> paths = {
        folder.write("small.txt", "a b"), folder.write("big.txt", big), folder.path() / "missing.txt",
        folder.write("utf16.txt", utf16), folder.path().string(), folder.write("last.txt", "y z\ny z")};
    for (unsigned threads : {1u, 2u, 3u}) {
      for (std::size_t piece : {std::size_t{0}, std::size_t{100000}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " + std::to_string(piece));
        RecordingObserver observer;
        CountOptions options;
        options.lengths = {2};
        options.threads = threads;
        options.tuning.largeFilePiece = piece;
        const CountResult result = countPhrases(paths, options, &observer);
        EXPECT_EQ(shown(result.rows), (std::vector<std::string>{" a b|2|2", " y z|2|2", " x y|2|300000"}));
        ASSERT_EQ(observer.problems.size(), 2u);
        EXPECT_EQ(observer.problems[0].path, paths[2]);
        EXPECT_EQ(observer.problems[1].path, paths[4]);
        EXPECT_EQ(observer.last.filesDone, paths.size());
        EXPECT_EQ(observer.last.bytesRead, 3 + big.size() + utf16.size() + 7);
        if (piece == 0) {
            // One report per file, then one as the counting and one as the ordering begins.
            EXPECT_EQ(observer.calls, static_cast<int>(paths.size()) + 2);
        }
      }
    }
}

TEST(Counter, CancelEndsTheRunWithoutRows)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i)
        paths.push_back(folder.write("f" + std::to_string(i), "a b a b\n"));
    RecordingObserver observer;
    observer.cancelAfterFiles = 3;
    CountOptions options;
    options.lengths = {2};
    const CountResult result = countPhrases(paths, options, &observer);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.rows.empty());
    EXPECT_EQ(observer.last.filesDone, 3u);
}

// A stop was only looked for while files were read and in the merge: one pressed while the
// phrases were counted, sorted, written out or ordered was ignored until the run ended.
// Now each phase ends the run at its first report, without rows and without temporary files.
TEST(Counter, AStopInAnyPhaseEndsTheRunWithoutRows)
{
    class StopIn final : public CountObserver {
    public:
        explicit StopIn(CountPhase phase) : m_phase(phase) {}
        void progress(const CountProgress& p) override
        {
            if (m_stopped && p.phase != m_phase)
                lateReports.push_back(static_cast<int>(p.phase));
            m_last = p.phase;
        }
        bool cancelled() override { return m_stopped = m_stopped || m_last == m_phase; }
        std::vector<int> lateReports;  // phases reported after the stop was asked for
        bool stopped() const { return m_stopped; }

    private:
        CountPhase m_phase;
        CountPhase m_last = CountPhase::Reading;
        bool m_stopped = false;
    };
    TempFolder folder;
    TempFolder temporary;
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "w" + std::to_string(i * 7 % 997) + (i % 9 ? " " : "\n");
    const std::vector<std::string> paths = {folder.write("a.txt", text), folder.write("b.txt", text)};
    struct Case {
        const char* name;
        CountPhase phase;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"counting", CountPhase::Counting, 0},
        {"ordering", CountPhase::Ordering, 0},
        {"writing the tally out", CountPhase::Spilling, 300 << 10},
        {"merging", CountPhase::Merging, 300 << 10},
        {"ordering after a merge", CountPhase::Ordering, 300 << 10},
    };
    for (const Case& c : cases) {
        for (TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
            for (unsigned threads : {1u, 2u}) {
                SCOPED_TRACE(std::string(c.name) + ", method " + std::to_string(static_cast<int>(method)) + ", "
                             + std::to_string(threads) + " threads");
                CountOptions options;
                options.lengths = {2, 3, 5};
                options.threads = threads;
                options.method = method;
                options.memoryBudget = c.budget;
                options.tempDir = temporary.path().string();
                StopIn observer(c.phase);
                const CountResult result = countPhrases(paths, options, &observer);
                EXPECT_TRUE(observer.stopped());
                EXPECT_TRUE(result.cancelled);
                EXPECT_TRUE(result.rows.empty());
                EXPECT_EQ(observer.lateReports, std::vector<int>{});
                EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
            }
        }
    }
}

TEST(Counter, MergesTheTallyFilesOfSharesAndRefusesWrongOnes)
{
    TempFolder folder;
    const std::vector<std::string> paths = {folder.write("a", "one two three one two\n"),
                                            folder.write("b", "One Two three four\nthree four\n")};
    TempFolder temporary;
    CountOptions options;
    options.lengths = {2, 3};
    options.threads = 2;
    options.tempDir = temporary.path().string();
    // Each file a share of its own, its tally in three partitions.
    auto countShare = [&](std::size_t share, const std::vector<int>& lengths) {
        std::vector<std::string> outputs;
        for (int q = 0; q < 3; ++q)
            outputs.push_back((folder.path() / ("s" + std::to_string(share) + "-" + std::to_string(lengths.size()) +
                                                "-p" + std::to_string(q))).string());
        CountOptions shareOptions = options;
        shareOptions.lengths = lengths;
        countToTallyFiles(std::span(paths).subspan(share, 1), shareOptions, outputs);
        return outputs;
    };
    const auto first = countShare(0, {2, 3});
    const auto second = countShare(1, {2, 3});
    std::vector<std::vector<std::string>> filesOf(3);
    for (int q = 0; q < 3; ++q)
        filesOf[q] = {first[q], second[q]};
    EXPECT_EQ(shown(mergeTallyFiles(filesOf, options).rows), shown(countPhrases(paths, options).rows));
    EXPECT_EQ(shown(mergeTallyFiles(filesOf, options).rows),
              (std::vector<std::string>{" one two three|3|2", " three four|2|2", " two three|2|2", " one two|2|3"}));
    // The files merged are left as they were: they can be merged again.
    options.minCount = 3;
    EXPECT_EQ(shown(mergeTallyFiles(filesOf, options).rows), (std::vector<std::string>{" one two|2|3"}));
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

    auto refusal = [&](std::vector<std::vector<std::string>> files) -> std::string {
        try {
            mergeTallyFiles(files, options);
        } catch (const TallyFileError& error) {
            return error.what();
        }
        return "merged";
    };
    // A share counted with other lengths, a file in another partition's place, a cut file.
    const auto other = countShare(1, {2});
    EXPECT_EQ(refusal({{first[0], other[0]}, {first[1]}, {first[2]}}),
              other[0] + ": counted other phrase lengths than " + first[0]);
    EXPECT_EQ(refusal({{first[1]}, {first[0]}, {first[2]}}).rfind(first[1] + ": ", 0), 0u);
    std::filesystem::resize_file(second[2], std::filesystem::file_size(second[2]) - 3);
    EXPECT_EQ(refusal(filesOf).rfind(second[2] + ": ", 0), 0u);
}

}  // namespace
}  // namespace tallyweave::engine
