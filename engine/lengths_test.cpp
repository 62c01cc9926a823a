/*
 * Checks buildLengthList and parseNumber against tables of entries. Each case passes the eighteen
 * boxes and some typed text, then compares the lengths and problems that come back; SCOPED_TRACE
 * names the failing case.
 */
#include "engine/lengths.h"

#include <gtest/gtest.h>

namespace tallyweave::engine {
namespace {

// Makes eighteen boxes captioned "2" to "19", so the box for length L sits at index L - 2. Each
// listed length gets state value (1 ticked, 2 dimmed) and the rest stay clear; for example,
// boxes({19, 3, 7}) sets indexes 17, 1 and 5.
std::vector<LengthBox> boxes(std::initializer_list<int> ticked, int value = 1)
{
    std::vector<LengthBox> all;
    for (int i = 0; i < 18; ++i)
        all.push_back({0, std::to_string(i + 2)});
    for (int length : ticked)
        all[length - 2].value = value;
    return all;
}

TEST(LengthList, CombinesBoxesAndTypedEntries)
{
    struct Case { const char* name; std::vector<LengthBox> boxes; std::string typed; std::vector<int> lengths; };
    // In "comma wins over space", "2 3,4" is cut at the comma only, so the piece "2 3" is not a
    // number and only 4 is kept. In "half to even", -0.5 rounds to 0 and is left out, which leaves
    // {2, 4, 4}.
    const Case cases[] = {
        {"typed with commas", boxes({}), "2, 5, 6", {2, 5, 6}},
        {"one typed number", boxes({}), "7", {7}},
        {"typed with spaces", boxes({}), "2 5", {2, 5}},
        {"non-number skipped", boxes({}), "2, x, 5", {2, 5}},
        {"empty piece skipped", boxes({}), "2,,5", {2, 5}},
        {"comma wins over space", boxes({}), "2 3,4", {4}},
        {"box and typed duplicate", boxes({2}), "2, 5, 6", {2, 2, 5, 6}},
        {"boxes in index order", boxes({19, 3, 7}), "", {3, 7, 19}},
        {"dimmed box not counted", boxes({4}, 2), "", {}},
        {"half to even", boxes({}), "2.5, 3.5, -0.5, 4.49", {2, 4, 4}},
        {"sign fraction exponent", boxes({}), "+3, 0.5e1, .6E1, 7., 1e0", {3, 5, 6, 7, 1}},
        {"zero and negatives ignored", boxes({}), "0, -3, 2", {2}},
        {"notations that are not numbers", boxes({}), "0x10, 1e, e5, 1.2.3, --2, 3a, \t4", {}},
        {"largest length", boxes({}), "32767", {32767}},
        {"spaces only", boxes({}), "   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LengthList list = buildLengthList(c.boxes, c.typed);
        EXPECT_EQ(list.lengths, c.lengths);
        EXPECT_TRUE(list.problems.empty());
    }
}

TEST(LengthList, ReportsOutOfRangeTypedNumbersAndGoesOn)
{
    // Only 4 is kept beside the ticked box 3. The entry -32768 is in range but not positive, so it
    // is left out without a problem, and the other four are reported in entry order.
    const LengthList list = buildLengthList(boxes({3}), "40000, 4, -32769, 32767.5, 1e999, -32768");
    EXPECT_EQ(list.lengths, (std::vector<int>{3, 4}));
    ASSERT_EQ(list.problems.size(), 4u);
    EXPECT_EQ(list.problems[0].source, LengthSource::TypedEntry);
    EXPECT_EQ(list.problems[0].entry, "40000");
    EXPECT_EQ(list.problems[0].description, "Overflow");
    EXPECT_EQ(list.problems[1].entry, "-32769");
    EXPECT_EQ(list.problems[2].entry, "32767.5");  // rounds to 32768
    EXPECT_EQ(list.problems[3].entry, "1e999");
}

// Issue 9: numbers too small for a double were taken as too large ("Overflow").
TEST(LengthList, NumbersTooSmallForADoubleAreZeroAndIgnored)
{
    const std::string tiny = "0." + std::string(400, '0') + "1";
    struct Case { const char* name; std::string entry; double value; };
    const Case cases[] = {
        {"exponent", "1e-400", 0.0},
        {"negative", "-1e-400", -0.0},
        {"400 zeros after the point", tiny, 0.0},
        {"many digits before a small exponent", "1000e-400", 0.0},
        {"small exponent with a plus sign mantissa", "+0.5e-400", 0.0},
        {"just below the smallest double", "2e-324", 0.0},
        {"exponent with more digits than a long", "7e-99999999999999999999999", 0.0},
        {"smallest double is kept", "4.9e-324", 4.9e-324},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> value = parseNumber(c.entry);
        ASSERT_TRUE(value.has_value());
        EXPECT_DOUBLE_EQ(*value, c.value);
        // Each tiny value sits between two good lengths, so the test shows that it is skipped as a
        // zero without ending the list or adding a problem.
        const LengthList list = buildLengthList(boxes({}), "2, " + c.entry + ", 3");
        EXPECT_EQ(list.lengths, (std::vector<int>{2, 3}));
        EXPECT_TRUE(list.problems.empty());
    }
    // Too large stays too large, however it is written.
    for (const std::string& entry : std::vector<std::string>{"1e400", "1" + std::string(400, '0'), "0.001e312", "5e99999999999999999999999",
                                   "1" + std::string(500, '0') + "e-400"}) {
        SCOPED_TRACE(entry);
        // The last entry is 1e500 times 1e-400, a finite 1e100 that is still out of range. By
        // contrast, 0.001e312 passes the largest double and becomes an infinity.
        const LengthList list = buildLengthList(boxes({}), entry);
        ASSERT_EQ(list.problems.size(), 1u);
        EXPECT_EQ(list.problems[0].description, "Overflow");
    }
}

}  // namespace
}  // namespace tallyweave::engine
