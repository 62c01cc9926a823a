/*
 * Checks escaped against paths that hold backslashes, control bytes, C1 characters as UTF-8 and as
 * lone bytes, valid and broken UTF-8, and an empty path. Each expected string shows which bytes
 * become escapes and which pass through untouched.
 */
#include "filelist/escaped_path.h"

#include <string>

#include <gtest/gtest.h>

namespace tallyweave::filelist {
namespace {

TEST(EscapedPath, WritesEveryByteThatCouldMisleadAsAnEscape)
{
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    // In "a sequence cut short", 0xE2 claims three bytes where only two remain, so it fails to
    // decode and, being above 0x9F, is kept raw; 0x82 then fails alone and is written as \x82.
    const Case cases[] = {
        {"plain", "/data/a b.txt", "/data/a b.txt"},
        {"a backslash", "a\\n.txt", "a\\\\n.txt"},
        {"a line feed and a tab", "a\nb\tc", "a\\nb\\tc"},
        {"other control characters", std::string("a\x01") + '\0' + "\x1F\x7F", "a\\x01\\x00\\x1F\\x7F"},
        {"a carriage return", "a\rb", "a\\x0Db"},
        {"a C1 control character in UTF-8", "a\xC2\x85z", "a\\u0085z"},
        {"a lone byte of the C1 range", "a\x85z", "a\\x85z"},
        {"a lone byte above the C1 range", "caf\xE9.txt", "caf\xE9.txt"},
        {"UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9 \xE2\x82\xAC.txt"},
        {"a sequence cut short", "a\xE2\x82", "a\xE2\\x82"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.path), c.expected);
    }
}

}  // namespace
}  // namespace tallyweave::filelist
