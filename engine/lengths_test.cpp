#include "engine/lengths.h"

#include <gtest/gtest.h>

namespace tallyweave::engine {
namespace {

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

TEST(LengthList, ReportsOutOfRangeNumbersAsStep142AndGoesOn)
{
    const LengthList list = buildLengthList(boxes({3}), "40000, 4, -32769, 32767.5, 1e999, -32768");
    EXPECT_EQ(list.lengths, (std::vector<int>{3, 4}));
    ASSERT_EQ(list.problems.size(), 4u);
    EXPECT_EQ(list.problems[0].step, 142);
    EXPECT_EQ(list.problems[0].entry, "40000");
    EXPECT_EQ(list.problems[0].description, "Overflow");
    EXPECT_EQ(list.problems[1].entry, "-32769");
    EXPECT_EQ(list.problems[2].entry, "32767.5");  // rounds to 32768
    EXPECT_EQ(list.problems[3].entry, "1e999");
}

}  // namespace
}  // namespace tallyweave::engine
