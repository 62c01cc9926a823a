// The scrambled sample list: the scramble itself and the list built from a Samples folder.
#include "filelist/sample_list.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filelist/testing/test_tree.h"

namespace tallyweave::filelist {
namespace {

using testing::TempTree;

// Every byte value except zero, in ascending order, so that one case makes the scramble meet each
// code a text can hold.
std::string everyCodeFrom1To255()
{
    std::string text;
    for (int c = 1; c <= 255; ++c)
        text += static_cast<char>(c);
    return text;
}

// For every case the scramble must keep the length, produce no zero byte, change any non-empty
// text and be undone by UnscrambleText.
TEST(Scramble, RoundTripKeepsLengthAndNeverMakesCodeZero)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // With an eight-character key the second copy starts at position 255, which is 7 modulo 8, so
    // each code meets a different key character than it did the first time.
    const Case cases[] = {
        {"empty", ""},
        {"one character", "a"},
        {"sample list", "/opt/tallyweave/bin/Samples/a.txt|/opt/tallyweave/bin/Samples/b.txt"},
        {"every code from 1 to 255", everyCodeFrom1To255()},
        {"every code twice, the key shifted the second time", everyCodeFrom1To255() + everyCodeFrom1To255()},
        {"UTF-8 path", "/home/ren\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/Samples/caf\xc3\xa9 \xe2\x80\x99.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string scrambled = ScrambleText(c.text);
        EXPECT_EQ(scrambled.size(), c.text.size());
        EXPECT_EQ(scrambled.find('\0'), std::string::npos);
        // An empty text scrambles to itself, so the must-differ check holds only for non-empty
        // input.
        if (!c.text.empty()) {
            EXPECT_NE(scrambled, c.text);
        }
        EXPECT_EQ(UnscrambleText(scrambled), c.text);
    }
}

// The expected values show the rule: a byte plus its key character stays as it is up to 255 and
// loses 255 above that, so 143 + 113 = 256 gives 1 and 255 + 255 = 510 gives 255; the result
// always stays within 1 to 255.
TEST(Scramble, SumsAboveTwoHundredFiftyFiveWrapByTwoHundredFiftyFive)
{
    // The first key character is "q", code 113.
    struct Case {
        const char* name;
        unsigned char code;
        std::string_view key;
        unsigned char scrambled;
    };
    const Case cases[] = {
        {"sum 254", 141, kScrambleKey, 254},
        {"sum 255 stays 255", 142, kScrambleKey, 255},
        {"sum 256 gives 1", 143, kScrambleKey, 1},
        {"sum 368 gives 113", 255, kScrambleKey, 113},
        {"sum 510 gives 255", 255, "\xff", 255},
        {"sum 2", 1, "\x01", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text(1, static_cast<char>(c.code));
        const std::string scrambled = ScrambleText(text, c.key);
        ASSERT_EQ(scrambled.size(), 1u);
        EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), c.scrambled);
        // Unscrambling with the same key must give back the original byte, the wrapped cases
        // included.
        EXPECT_EQ(UnscrambleText(scrambled, c.key), text);
    }
}

// Nineteen bytes cover two full passes of the eight-character key plus three more, so the pattern
// repeats from key positions 8 and 16.
TEST(Scramble, KeyStartsAgainAfterItsEighthCharacter)
{
    // Code 1 plus each key character is the next letter: "quillmop" gives "rvjmmnpq".
    EXPECT_EQ(ScrambleText(std::string(19, '\x01')), "rvjmmnpqrvjmmnpqrvj");
    EXPECT_EQ(UnscrambleText("rvjmmnpqrvjmmnpqrvj"), std::string(19, '\x01'));
}

// The expected order comes from the system's own listing of the folder, not from sorting, so the
// list is checked against readdir order.
TEST(SampleList, ListsTheSamplesFolderInListingOrder)
{
    TempTree program;
    program.dir("Samples");
    const std::string a = program.file("Samples/a.txt");
    const std::string b = program.file("Samples/b.txt");
    const std::vector<std::string> names = TempTree::listed(program.path("Samples"));
    ASSERT_EQ(names.size(), 2u);
    const std::string first = program.path("Samples/" + names[0]);
    const std::string second = program.path("Samples/" + names[1]);

    // The list must unscramble to the full paths joined by "|", and SampleListPaths must split it
    // back into the same paths.
    const std::string scrambled = BuildSampleList(program.root());
    EXPECT_EQ(UnscrambleText(scrambled), first + "|" + second);
    EXPECT_EQ(SampleListPaths(scrambled), (std::vector<std::string>{first, second}));
    // Checks the test's own setup: the listing holds exactly the two files made, in whatever
    // order.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"a.txt", "b.txt"}));
}

// A dot name and a name without an extension are taken; the subfolder is not, and the name
// containing "|" is dropped, since "|" separates the paths in the list.
TEST(SampleList, TakesHiddenFilesButNoFoldersAndNoNamesWithABar)
{
    TempTree program;
    program.dir("Samples");
    program.file("Samples/.notes");
    program.file("Samples/noext");
    program.file("Samples/a|b.txt");
    program.dir("Samples/folder");
    // Collected as a set because the listing order is not fixed.
    std::set<std::string> paths;
    for (const std::string& path : SampleListPaths(BuildSampleList(program.root())))
        paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{program.path("Samples/.notes"), program.path("Samples/noext")}));
}

// A missing Samples folder and an empty one both give the empty list, and the empty list gives no
// paths.
TEST(SampleList, NoSamplesGiveAnEmptyListAndNoPaths)
{
    TempTree program;
    EXPECT_EQ(BuildSampleList(program.root()), "");
    program.dir("Samples");
    EXPECT_EQ(BuildSampleList(program.root()), "");
    EXPECT_TRUE(SampleListPaths("").empty());
}

}  // namespace
}  // namespace tallyweave::filelist
