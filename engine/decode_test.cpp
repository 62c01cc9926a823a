#include "engine/decode.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/case_map.h"

namespace tallyweave::engine {
namespace {

using namespace std::string_literals;

TEST(Decode, ChoosesTheEncodingAndKeepsEveryCharacter)
{
    struct Case { const char* name; std::string bytes; std::string utf8; };
    const Case cases[] = {
        {"plain ascii", "a b\r\n", "a b\r\n"},
        {"utf-8 mark dropped", "\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
        {"utf-8 without mark", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"utf-16 le", "\xFF\xFE" "A\0\xE9\0"s, "A\xC3\xA9"},
        {"utf-16 be", "\xFE\xFF" "\0A\0\xE9"s, "A\xC3\xA9"},
        {"utf-16 surrogate pair", "\xFF\xFE" "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"utf-16 unpaired surrogate", "\xFF\xFE" "\x3D\xD8" "a\0"s, "\xEF\xBF\xBD" "a"},
        {"utf-16 odd byte", "\xFF\xFE" "a\0b"s, "a\xEF\xBF\xBD"},
        {"windows-1252 e acute", "caf\xE9", "caf\xC3\xA9"},
        {"windows-1252 quotes and euro", "\x93hi\x94 \x80", "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC"},
        {"windows-1252 unassigned byte kept", "\x81", "\xC2\x81"},
        {"overlong form is not utf-8", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"encoded surrogate is not utf-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"truncated sequence is not utf-8", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
        {"nul bytes stay", "a\0b"s, "a\0b"s},
        {"utf-16 without mark stays as bytes", "a\0b\0"s, "a\0b\0"s},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeToUtf8(c.bytes), c.utf8);
    }
}

TEST(Decode, ValidatesUtf8AcrossTheAsciiFastPath)
{
    // Invalid bytes placed at every offset around the eight-byte steps.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'x');
        text[at] = '\xFF';
        SCOPED_TRACE(at);
        EXPECT_FALSE(isValidUtf8(text));
        text[at] = 'y';
        EXPECT_TRUE(isValidUtf8(text));
    }
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));
}

TEST(CaseMap, LowerCasesOneCodePointToOne)
{
    struct Case { const char* name; std::string word; std::string lower; };
    const Case cases[] = {
        {"ascii", "The", "the"},
        {"unchanged", "cat.", "cat."},
        {"markup", "<B>Hello", "<b>hello"},
        {"latin", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
        {"greek", "\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},
        {"sharp s stays one character", "STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},
        {"dotted capital i maps to one character", "\xC4\xB0", "i"},
        {"no case", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
    };
    std::string scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lowerWord(c.word, scratch), c.lower);
    }
}

}  // namespace
}  // namespace tallyweave::engine
