/*
 * These tests cover the engine's word rules. endsClause decides whether a single word closes a
 * clause. parseStopWords and readStopWords turn a text or a file into a stop-word list.
 * countPhrases must keep phrases from running past a clause's last word or across a stop word.
 * Each phrase case runs under both tally methods and both memory budgets, and every run must give
 * the same rows.
 */
#include "engine/word_rules.h"

#include <gtest/gtest.h>

#include "engine/counter.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {
namespace {

using testing::TempFolder;

// Flattens each row to "phrase|count" so a whole result compares as one vector of strings; the row
// order is kept, so callers sort before comparing.
std::vector<std::string> shown(const PhraseRows& rows)
{
    std::vector<std::string> out;
    for (const PhraseRow& row : rows)
        out.push_back(std::string(row.phrase) + "|" + std::to_string(row.count));
    return out;
}

TEST(WordRules, AWordEndsAClauseByItsLastCharacterAfterClosingMarks)
{
    struct Case {
        const char* word;
        bool ends;
    };
    // In these cases a word ends a clause when its last character, after trailing closing quotes
    // and brackets are passed over, is a stop, question or exclamation mark, a semicolon, a colon
    // or an ellipsis. "tail," and "dash-" show that a comma or hyphen does not. "a.b" shows that
    // only the last character counts. Closing marks alone, or an empty word, end nothing.
    const Case cases[] = {
        {"end.", true},     {"so!", true},          {"why?", true},       {"list;", true},
        {"note:", true},    {"and\u2026", true},     {"said.\"", true},    {"(aside.)", true},
        {"quote.'", true},  {"x.]})", true},        {"well.\u201D", true}, {"it\u2019s.\u2019", true},
        {"fin.\u00BB", true}, {".", true},           {"...", true},        {"word", false},
        {"a.b", false},     {"\"quoted\"", false},  {"e.g", false},       {"tail,", false},
        {"(aside)", false}, {"\u00BB", false},      {"", false},          {"dash-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endsClause(c.word), c.ends) << c.word;
}

TEST(WordRules, AStopWordListIsTrimmedLowerCasedAndSkipsCommentsAndBlanks)
{
    // Each line is trimmed of spaces, tabs and carriage returns and then lower-cased, non-ASCII
    // letters included; a line that is blank or starts with "#" after trimming gives no word.
    EXPECT_EQ(parseStopWords("The\n  of\t\r\n\n# a comment\n\t#also\nIN\r\n\xC3\x89T\xC3\x89\nlast"),
              (std::vector<std::string>{"the", "of", "in", "\xC3\xA9t\xC3\xA9", "last"}));
    EXPECT_TRUE(parseStopWords("").empty());
    EXPECT_TRUE(parseStopWords("\n \n#only\n").empty());

    TempFolder folder;
    std::string why;
    // A byte-order mark is not part of the first word.
    const auto words = readStopWords(folder.write("stop.txt", "\xEF\xBB\xBFthe\nof\n"), why);
    ASSERT_TRUE(words);
    EXPECT_EQ(*words, (std::vector<std::string>{"the", "of"}));
    // A file that can't be opened gives no list and leaves the system's error text in why.
    EXPECT_FALSE(readStopWords((folder.path() / "missing.txt").string(), why));
    EXPECT_EQ(why, "No such file or directory");
}

// Each rule as a line break would cut the line, under every tally and with the tally written
// out after every batch.
TEST(WordRules, PhrasesStopAtPunctuationAndAroundStopWords)
{
    struct Case {
        const char* name;
        const char* text;
        bool punctuation;
        std::vector<std::string> stopWords;
        std::vector<int> lengths;
        std::uint64_t minCount;
        std::vector<std::string> rows;
    };
    // Worked example for "no rule": the pairs are "the cat", "cat sat.", "sat. the", "the cat" and
    // "cat sat.", giving 2, 2 and 1. With punctuation on, "sat." closes its clause, so "sat. the"
    // is never formed. In "both rules", "the" splits each sentence and "cat;" ends a clause,
    // leaving only "a cat;" twice; "A" and "a" meet once lower-cased.
    const Case cases[] = {
        {"no rule", "the cat sat. the cat sat.", false, {}, {2}, 1, {"sat. the|1", "the cat|2", "cat sat.|2"}},
        {"a clause ends after its last word", "the cat sat. the cat sat.", true, {}, {2}, 1, {"the cat|2", "cat sat.|2"}},
        {"closing marks after the stop", "he said \"stop.\" he said \"stop.\" he", true, {}, {2}, 2,
         {"he said|2", "said \"stop.\"|2"}},
        {"no phrase across a stop word", "cat of the mat cat of the mat cat mat", false, {"of", "the"}, {2}, 1,
         {"cat mat|1", "mat cat|2"}},
        {"stop words lower-cased like the text", "Big OF dog big of dog", false, {"of"}, {1, 2}, 2, {"big|2", "dog|2"}},
        {"a line of stop words only", "of the\nof the\ncat dog\ncat dog", false, {"of", "the"}, {2}, 2, {"cat dog|2"}},
        {"both rules", "A cat; the dog. a cat; the dog.", true, {"the"}, {2, 3}, 1, {"a cat;|2"}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> paths{folder.write("text", c.text)};
        CountOptions options;
        options.lengths = c.lengths;
        options.minCount = c.minCount;
        options.stopAtPunctuation = c.punctuation;
        options.stopWords = c.stopWords;
        std::vector<std::string> expected = c.rows;
        for (const TallyMethod method : {TallyMethod::Tables, TallyMethod::Sorted}) {
            // With budget 1 the batch and segment sizes shrink to a few bytes, so even these short
            // texts are cut into many pieces, yet the rows must not change.
            for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1}}) {
                options.method = method;
                options.memoryBudget = budget;
                options.tuning.batchBytes = budget ? 8 : 32u << 20;
                options.tuning.segmentBytes = budget ? 3 : 1 << 20;
                std::vector<std::string> rows = shown(countPhrases(paths, options).rows);
                // Neither method promises an order of rows, so both sides are sorted before they
                // are compared.
                std::sort(rows.begin(), rows.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(rows, expected) << "method " << int(method) << ", budget " << budget;
            }
        }
    }
}

}  // namespace
}  // namespace tallyweave::engine
