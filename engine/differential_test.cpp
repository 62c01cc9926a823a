// Compares the engine with a deliberately naive, literal counting run on random small inputs:
// lines cut one by one, spaces normalised by repeated replacement, phrases formed by joining
// and re-splitting, a linear tally of separator-joined occurrences, and an exchange sort of
// zero-padded keys.
#include <algorithm>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/counter.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {
namespace {

// Repeated occurrences of a phrase are appended to its tally entry with this between them. The
// naive count takes the number of pieces the entry splits into, so it relies on no phrase
// containing this text.
const std::string kSeparator = "My_Separatora12";

// Example: "a\r\nb\rc\n" gives "a", "b", "c", with no empty line after the final LF; "\n\n" gives
// two empty lines.
std::vector<std::string> readLines(const std::string& bytes)
{
    // Lines end at LF, CR LF or a lone CR; an empty file is one empty line.
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            // Skipping the LF here makes CR LF one ending instead of closing a second, empty line.
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(bytes[i]);
        }
    }
    // A last line without an ending is kept; for empty input the lines.empty() test adds the
    // single empty line.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    // One left-to-right pass without overlap: "   " with "  " to " " gives "  ", because the third
    // space is copied after the first match.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    text = out;
}

std::string trimSpaces(std::string s)
{
    while (!s.empty() && s.front() == ' ')
        s.erase(0, 1);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string normalizeSpaces(std::string s)
{
    replaceAll(s, "\t", " ");
    replaceAll(s, "\r", " ");
    // Each pass only shortens runs of spaces, for example five spaces become three, then two, then
    // one, hence the loop.
    while (s.find("  ") != std::string::npos)
        replaceAll(s, "  ", " ");
    return trimSpaces(s);
}

// Example: "a  b" split at " " gives "a", "", "b", and a leading separator gives a leading empty
// piece, which naiveRun's row building relies on. Empty input gives no pieces rather than one
// empty piece.
std::vector<std::string> splitAt(const std::string& s, const std::string& separator)
{
    std::vector<std::string> pieces;
    if (s.empty())
        return pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = s.find(separator, start)) != std::string::npos; start = at + separator.size())
        pieces.push_back(s.substr(start, at - start));
    pieces.push_back(s.substr(start));
    return pieces;
}

bool formPhrase(const std::vector<std::string>& words, std::size_t w, int n, std::string& phrase)
{
    if (words[w].empty())
        return false;
    std::string text;
    // Takes up to n words. Near the end of a run fewer remain and the count check below rejects
    // the phrase: words "A", "b" with w 0 and n 3 give "a b", two pieces, so false.
    for (std::size_t j = w; j < w + n; ++j) {
        if (j >= words.size())
            break;
        text += words[j] + " ";
    }
    text = trimSpaces(text);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (splitAt(text, " ").size() != static_cast<std::size_t>(n))
        return false;
    phrase = text;
    return true;
}

// Where phrases end inside a line: after a word ending a clause, and around stop words.
struct NaiveRules {
    // Whether a clause-ending word closes its run after itself.
    bool punctuation = false;
    std::vector<std::string> stopWords;  // lower-case
};

std::string lowered(std::string word)
{
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool endsWith(const std::string& word, const std::string& end)
{
    return word.size() >= end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0;
}

// Takes a lower-cased word and strips closing quotes and brackets from its end before testing the
// final mark. "(it.)" loses ")" and ends with ".", so it is true; "a.b" and "e," are false.
bool naiveEndsClause(std::string word)
{
    const std::vector<std::string> closers = {"\"", "'", ")", "]", "}", "\u201D", "\u2019", "\u00BB"};
    // Repeats until no closer matches, so stacked closers are removed in any order.
    for (bool again = true; again;) {
        again = false;
        for (const std::string& closer : closers)
            if (endsWith(word, closer)) {
                word.resize(word.size() - closer.size());
                again = true;
            }
    }
    for (const std::string end : {".", "!", "?", ";", ":", "\u2026"})
        if (endsWith(word, end))
            return true;
    return false;
}

// The line's words in runs that phrases do not cross.
std::vector<std::vector<std::string>> runsOf(const std::string& line, const NaiveRules& rules)
{
    // Starts with one empty run; runs may stay empty, which only means they yield no phrases.
    std::vector<std::vector<std::string>> runs(1);
    for (const std::string& word : splitAt(line, " ")) {
        const std::string lower = lowered(word);
        // A stop word closes the current run and is kept in no run, so no phrase contains or
        // crosses it. Matching is on whole lower-cased words, so "thee" is not "the".
        if (std::find(rules.stopWords.begin(), rules.stopWords.end(), lower) != rules.stopWords.end()) {
            runs.emplace_back();
            continue;
        }
        runs.back().push_back(word);
        // A clause-ending word stays as the last word of its run; the next word starts a new run.
        if (rules.punctuation && naiveEndsClause(lower))
            runs.emplace_back();
    }
    return runs;
}

// Tallies every phrase of each requested length in every run of every line. It keeps only phrases
// seen at least twice, as rows " phrase|words|count", in ascending order of count and then of
// phrase bytes.
std::vector<std::string> naiveRun(const std::vector<std::string>& files, const std::vector<int>& lengths,
                                  const NaiveRules& rules = {})
{
    std::vector<std::string> tally;
    for (const std::string& bytes : files) {
        for (const std::string& raw : readLines(bytes)) {
            // Trims the line, turns tabs and leftover CRs into spaces and collapses runs, so words
            // split at single spaces.
            const std::string line = normalizeSpaces(trimSpaces(raw));
            for (const std::vector<std::string>& words : runsOf(line, rules)) {
                for (int n : lengths) {
                    for (std::size_t w = 0; w < words.size(); ++w) {
                        std::string candidate;
                        if (!formPhrase(words, w, n, candidate))
                            continue;
                        bool found = false;
                        // Linear search over the tally by each entry's first piece; a match
                        // appends another separator-joined copy of the phrase.
                        for (std::string& entry : tally) {
                            if (entry.substr(0, entry.find(kSeparator)) == candidate) {
                                entry += kSeparator + candidate;
                                found = true;
                                break;
                            }
                        }
                        if (!found)
                            tally.push_back(candidate);
                    }
                }
            }
        }
    }
    std::vector<std::string> keys;
    for (const std::string& entry : tally) {
        // An entry without the separator was seen once and is left out.
        if (entry.find(kSeparator) == std::string::npos)
            continue;
        const std::string count = std::to_string(splitAt(entry, kSeparator).size());
        // Counts are padded to eleven digits so byte order of keys is numeric order of counts,
        // with ties ordered by phrase. "00000000002 a" comes before "00000000002 b", which comes
        // before "00000000010 a".
        keys.push_back(std::string(11 - count.size(), '0') + count + " " + entry.substr(0, entry.find(kSeparator)));
    }
    // Exchange sort: passes swap unordered neighbours until a whole pass swaps nothing.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            if (keys[i] > keys[i + 1]) {
                std::swap(keys[i], keys[i + 1]);
                swapped = true;
            }
        }
    }
    std::vector<std::string> rows;
    for (const std::string& key : keys) {
        // Drops the padding; kept counts are at least 2, so a nonzero digit is always found.
        // "00000000003 a b" becomes "3 a b".
        const std::string stripped = key.substr(key.find_first_not_of('0'));
        const std::size_t space = stripped.find(' ');
        // The phrase keeps its leading space, matching shownRow. Split at spaces it has one
        // leading empty piece, hence the minus one: " a b" gives "", "a", "b", so 2 words and the
        // row " a b|2|3".
        const std::string phrase = stripped.substr(space);
        rows.push_back(phrase + "|" + std::to_string(splitAt(phrase, " ").size() - 1) + "|" + stripped.substr(0, space));
    }
    return rows;
}

std::string shownRow(const PhraseRow& row)
{
    // The same layout as naiveRun's rows, leading space included, so the two vectors compare
    // directly.
    return " " + std::string(row.phrase) + "|" + std::to_string(row.words) + "|" + std::to_string(row.count);
}

class CollectingSink final : public RowSink {
public:
    void row(const PhraseRow& row) override { rows.push_back(shownRow(row)); }
    std::vector<std::string> rows;
};

// How the engine is asked: on how many threads, in pieces of what size, and with what budget
// (0: none to speak of; a tiny one writes the tally out after every batch of `batch` bytes).
struct EngineWay {
    // Call sites fill these fields by position, so reordering them changes what each test asks.
    unsigned threads;
    std::size_t piece;
    std::uint64_t budget = 0;
    std::size_t batch = 32u << 20;
    bool sink = false;
    std::size_t largeFilePiece = 0;
    TallyMethod method = TallyMethod::Auto;
    RunCompression compression = RunCompression::Auto;
};

std::vector<std::string> engineRun(const std::vector<std::string>& paths, const std::vector<int>& lengths,
                                   const EngineWay& way, const NaiveRules& rules = {})
{
    CountOptions options;
    options.lengths = lengths;
    options.stopAtPunctuation = rules.punctuation;
    options.stopWords = rules.stopWords;
    options.threads = way.threads;
    options.tuning.segmentBytes = way.piece;
    options.tuning.readBlock = way.piece + 1;
    options.memoryBudget = way.budget;
    options.tuning.batchBytes = way.batch;
    options.tuning.largeFilePiece = way.largeFilePiece;
    options.method = way.method;
    options.tuning.compressRuns = way.compression;
    CollectingSink sink;
    // With a sink the rows arrive through it, otherwise in result.rows; both are gathered so
    // either path is compared the same way.
    const CountResult result = countPhrases(paths, options, nullptr, way.sink ? &sink : nullptr);
    std::vector<std::string> rows = sink.rows;
    if (way.sink) {
        // Rows handed to the sink must not come back in the result too, or they would appear twice
        // in the comparison.
        EXPECT_TRUE(result.rows.empty());
    }
    for (const PhraseRow& row : result.rows)
        rows.push_back(shownRow(row));
    // A tiny budget writes out every tally that holds a phrase.
    if (way.budget && way.batch < 1000 && !rows.empty()) {
        EXPECT_GT(result.spills, 0u);
    }
    return rows;
}

// The corpus counted in shares of its files, each share's tally written to files of
// `partitions` partitions, then those files merged into rows.
std::vector<std::string> sharedRun(const std::vector<std::string>& paths, const std::vector<int>& lengths,
                                   std::size_t shares, unsigned partitions, const EngineWay& way,
                                   const NaiveRules& rules = {})
{
    testing::TempFolder folder;
    CountOptions options;
    options.lengths = lengths;
    options.stopAtPunctuation = rules.punctuation;
    options.stopWords = rules.stopWords;
    options.threads = way.threads;
    options.tuning.segmentBytes = way.piece;
    options.memoryBudget = way.budget;
    options.tuning.batchBytes = way.batch;
    options.method = way.method;
    options.tuning.compressRuns = way.compression;
    std::vector<std::vector<std::string>> filesOf(partitions);
    for (std::size_t share = 0; share < shares; ++share) {
        // Contiguous shares by integer division: 3 paths in 2 shares give [0,1) and [1,3). 1 path
        // in 3 shares gives two empty shares, which are still passed to countToTallyFiles.
        const std::size_t from = paths.size() * share / shares, to = paths.size() * (share + 1) / shares;
        std::vector<std::string> outputs;
        for (unsigned q = 0; q < partitions; ++q) {
            outputs.push_back((folder.path() / ("s" + std::to_string(share) + "-p" + std::to_string(q))).string());
            // filesOf[q] gathers partition q's file from every share; the merge takes one such
            // list per partition.
            filesOf[q].push_back(outputs.back());
        }
        countToTallyFiles(std::span(paths).subspan(from, to - from), options, outputs);
    }
    CollectingSink sink;
    const CountResult result = mergeTallyFiles(filesOf, options, nullptr, way.sink ? &sink : nullptr);
    std::vector<std::string> rows = sink.rows;
    for (const PhraseRow& row : result.rows)
        rows.push_back(shownRow(row));
    return rows;
}

TEST(Differential, EngineMatchesTheLiteralRunOnRandomInputs)
{
    using namespace std::string_literals;
    // Long words share their first eight bytes; control bytes and NUL sort below the space.
    const std::string vocabulary[] = {"a", "b", "A", "B", "ab", "c.", "<i>", "AB", "a\x01", "b\x1f",
                                      "a\0"s, "abcdefgh", "abcdefghi", "ABCDEFGH!"};
    const char* gaps[] = {" ", " ", " ", "  ", "\t", " \t ", "\r", "\n", "\r\n", "\n\n"};
    // Fixed seeds make each round repeatable, and SCOPED_TRACE names the round of a failure.
    std::mt19937 random(20261213);
    std::mt19937 ways(8);  // apart, so that the inputs stay those of the rounds without a budget
    testing::TempFolder folder;
    int roundsWithRows = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> files;
        std::vector<std::string> paths;
        const int fileCount = 1 + random() % 3;
        for (int f = 0; f < fileCount; ++f) {
            std::string text;
            // From 0 to 39 words, so empty files occur; the vocabulary holds NUL and control
            // bytes.
            const int words = random() % 40;
            // A quarter of the files start with a double space, which the line trimming must drop.
            if (random() % 4 == 0)
                text += "  ";
            for (int w = 0; w < words; ++w) {
                text += vocabulary[random() % std::size(vocabulary)];
                text += gaps[random() % std::size(gaps)];
            }
            files.push_back(text);
            paths.push_back(folder.write("r" + std::to_string(round) + "-" + std::to_string(f), text));
        }
        std::vector<int> lengths;
        const int lengthCount = 1 + random() % 3;
        for (int k = 0; k < lengthCount; ++k)
            lengths.push_back(1 + random() % 9);
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> expected = naiveRun(files, lengths);
        roundsWithRows += !expected.empty();
        // The baseline: one thread, 1 MiB segments, no budget, the Tables method.
        EXPECT_EQ(engineRun(paths, lengths, {1, 1 << 20, 0, 32u << 20, false, 0, TallyMethod::Tables}), expected);
        // Three threads with segments of 1 to 16 bytes, far below most file sizes.
        EXPECT_EQ(engineRun(paths, lengths, {3, 1 + random() % 16, 0, 32u << 20, false, 0, TallyMethod::Sorted}),
                  expected);
        // The tally written out after every few bytes and merged, the rows ordered in memory,
        // then handed to a sink in groups of counts that fit a small share of the budget; the
        // runs compressed or not.
        const std::size_t batch = 8 + ways() % 64;
        // Odd rounds always compress runs, even rounds never.
        const RunCompression compression = round % 2 ? RunCompression::Always : RunCompression::Never;
        // A budget of 1 with batches of 8 to 71 bytes, so engineRun also expects spills here.
        EXPECT_EQ(engineRun(paths, lengths,
                            {2, 1 + ways() % 16, 1, batch, false, 4 + ways() % 40, TallyMethod::Sorted, compression}),
                  expected);
        EXPECT_EQ(engineRun(paths, lengths,
                            {3, 1 + ways() % 16, (8u << 20) + 4 * batch + 400, batch, true, 0, TallyMethod::Auto, compression}),
                  expected);
        // Shares of the files counted apart into tally files and merged, as a cluster would.
        const std::size_t shares = 1 + ways() % 3;
        const unsigned partitions = 1 + ways() % 3;
        // Half the shared runs also use the tiny budget and small batches.
        const bool tiny = ways() % 2;
        EXPECT_EQ(sharedRun(paths, lengths, shares, partitions,
                            {1 + unsigned(ways() % 3), 1 + ways() % 16, tiny ? 1 : 0u, tiny ? batch : 32u << 20,
                             ways() % 2 == 0, 0, TallyMethod(ways() % 3), compression}),
                  expected);
    }
    // The inputs must be dense enough that most rounds compare real rows.
    EXPECT_GT(roundsWithRows, 120);
}

// Phrases that stop at punctuation and around stop words, against the literal run that cuts
// each line's words into runs first: in memory, written out after every few bytes, and in
// shares.
TEST(Differential, PhraseRulesMatchTheLiteralRun)
{
    // Mixes stop words in three cases, the near miss "thee", clause endings behind closing quotes
    // and brackets, and "a.b" and "e," whose marks do not end a clause.
    const std::string vocabulary[] = {"a", "b", "Of", "of", "THE", "end.", "so!", "why?", "x;", "y:",
                                      "go\u2026", "said.\"", "(it.)", "no.\u201D", "a.b", "e,", "thee"};
    const char* gaps[] = {" ", " ", " ", "\t", "\n", "\r\n"};
    std::mt19937 random(20261214);
    testing::TempFolder folder;
    int roundsWithRows = 0;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> files;
        std::vector<std::string> paths;
        const int fileCount = 1 + random() % 3;
        for (int f = 0; f < fileCount; ++f) {
            std::string text;
            const int words = random() % 50;
            for (int w = 0; w < words; ++w) {
                text += vocabulary[random() % std::size(vocabulary)];
                text += gaps[random() % std::size(gaps)];
            }
            files.push_back(text);
            paths.push_back(folder.write("q" + std::to_string(round) + "-" + std::to_string(f), text));
        }
        std::vector<int> lengths;
        const int lengthCount = 1 + random() % 3;
        for (int k = 0; k < lengthCount; ++k)
            lengths.push_back(1 + random() % 5);
        NaiveRules rules;
        // round % 3 of 0 means punctuation only, 1 means stop words only, and 2 means both. The
        // stop words are "of" and "the" on odd rounds, "of" alone on even ones.
        rules.punctuation = round % 3 != 1;
        if (round % 3 != 0)
            rules.stopWords = round % 2 ? std::vector<std::string>{"of", "the"} : std::vector<std::string>{"of"};
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> expected = naiveRun(files, lengths, rules);
        roundsWithRows += !expected.empty();
        EXPECT_EQ(engineRun(paths, lengths, {1, 1 << 20, 0, 32u << 20, false, 0, TallyMethod::Tables}, rules), expected);
        EXPECT_EQ(engineRun(paths, lengths, {3, 1 + random() % 16, 0, 32u << 20, false, 0, TallyMethod::Sorted}, rules),
                  expected);
        const std::size_t batch = 8 + random() % 64;
        // A tiny budget with a random method, and the sink on even rounds.
        EXPECT_EQ(engineRun(paths, lengths,
                            {2, 1 + random() % 16, 1, batch, round % 2 == 0, 4 + random() % 40, TallyMethod(random() % 3)},
                            rules),
                  expected);
        EXPECT_EQ(sharedRun(paths, lengths, 1 + random() % 3, 1 + unsigned(random() % 3),
                            {2, 1 + random() % 16, 1, batch, false, 0, TallyMethod(random() % 3)}, rules),
                  expected);
    }
    EXPECT_GT(roundsWithRows, 100);
}

}  // namespace
}  // namespace tallyweave::engine
