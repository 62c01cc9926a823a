/*
 * Checks the decoder from the outside, through its public functions. Most tests are tables of byte
 * strings, each with the UTF-8 text or the encoding expected from decodeToUtf8 and detectEncoding;
 * the small helpers utf16 and repeated build unmarked UTF-16 inputs for them. Other tests place
 * one bad byte at every offset around the eight-byte ASCII steps. One test feeds EncodingDetector
 * and decodePiece in pieces of several sizes and requires exactly the whole-file result. One test
 * runs countPhrases on files in three encodings, and the last checks lowerWord.
 */
#include "engine/decode.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/case_map.h"
#include "engine/counter.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {

// Test failures name the encoding.
void PrintTo(const DetectedEncoding& detected, std::ostream* os)
{
    // Indexed by the Encoding value, so the names must follow the enumerators in declaration
    // order, one name for each.
    static const char* const names[] = {"utf-8", "utf-16 le", "utf-16 be", "windows-1252"};
    *os << names[static_cast<int>(detected.encoding)] << " after a mark of " << detected.markBytes << " bytes";
}

namespace {

using namespace std::string_literals;

TEST(Decode, ChoosesTheEncodingAndKeepsEveryCharacter)
{
    struct Case { const char* name; std::string bytes; std::string utf8; };
    // Worked case: "a\0\0b" has one NUL among its even bytes and one among its odd bytes, and 20
    // <= 2 fails the at-most-5 % test on both sides. It is therefore not UTF-16, and being valid
    // UTF-8 it is returned unchanged with its NULs.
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
        {"nul bytes stay", "a\0\0b"s, "a\0\0b"s},
        {"utf-16 le without mark", "a\0b\0"s, "ab"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with embedded NUL are built with the s suffix; a plain literal would end at the
        // first NUL.
        EXPECT_EQ(decodeToUtf8(c.bytes), c.utf8);
    }
}

// The text of a file in UTF-16, without a byte-order mark.
std::string utf16(std::u16string_view text, bool littleEndian)
{
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        // The braced pair of chars keeps a zero byte, which a char pointer literal would end at; a
        // surrogate pair arrives as two units and so becomes four bytes.
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

std::u16string repeated(std::u16string_view text, int times)
{
    std::u16string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Issue 9: one stray byte turned a whole UTF-8 file into Windows-1252.
TEST(Decode, ReadsUtf8WithStrayBytesSequenceBySequence)
{
    struct Case { const char* name; std::string bytes; Encoding encoding; std::string utf8; };
    // Detection compares valid multi-byte sequences with stray bytes. Trace of the truncated case:
    // three sequences (E2 82 AC, C3 A9, C3 A0) against two strays (E2, which has too few bytes
    // after it, and 82), so it is UTF-8. The strays then become U+00E2 and, through the table,
    // U+201A. In "caf\xC3\xA9 \xE9" the counts are one and one, and since a tie is not "more" the
    // result is Windows-1252.
    const Case cases[] = {
        {"one stray byte among accented words", "caf\xC3\xA9 na\xC3\xAFve \x92 caf\xC3\xA9", Encoding::Utf8,
         "caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x99 caf\xC3\xA9"},
        {"a stray byte in the middle of a word", "r\xC3\xA9sum\xE9 \xC3\xA9t\xC3\xA9", Encoding::Utf8,
         "r\xC3\xA9sum\xC3\xA9 \xC3\xA9t\xC3\xA9"},
        {"a truncated sequence counts its bytes", "\xE2\x82\xAC \xC3\xA9 \xC3\xA0 \xE2\x82", Encoding::Utf8,
         "\xE2\x82\xAC \xC3\xA9 \xC3\xA0 \xC3\xA2\xE2\x80\x9A"},
        {"overlong and surrogate forms are stray bytes", "\xC3\xA9\xC3\xA9\xC3\xA9 \xC0\xAF", Encoding::Utf8,
         "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\x80\xC2\xAF"},
        {"four-byte sequences count too", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \x80", Encoding::Utf8,
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \xE2\x82\xAC"},
        {"as many stray bytes as sequences: windows-1252", "caf\xC3\xA9 \xE9", Encoding::Windows1252,
         "caf\xC3\x83\xC2\xA9 \xC3\xA9"},
        {"windows-1252 text with one valid pair stays windows-1252", "na\xEFve \xE9t\xE9 \xC3\xA9", Encoding::Windows1252,
         "na\xC3\xAFve \xC3\xA9t\xC3\xA9 \xC3\x83\xC2\xA9"},
        {"a marked file is utf-8 whatever stray bytes it holds", "\xEF\xBB\xBF" "caf\xC3\xA9 \x80\x93\x94",
         Encoding::Utf8, "caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x9D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Detection and decoding are checked separately, since a marked file is UTF-8 while still
        // not well-formed.
        EXPECT_EQ(detectEncoding(c.bytes).encoding, c.encoding);
        EXPECT_EQ(decodeToUtf8(c.bytes), c.utf8);
    }
}

// UTF-16 without a byte-order mark was counted with NUL bytes inside every phrase, also when
// the file had one stray last byte or an emoji in every line.
TEST(Decode, RecognisesUtf16WithoutAMark)
{
    const std::u16string english = u"The cat sat. The cat sat.\r\n";
    // Ten characters, four of them ASCII: NUL in 40 % of the high bytes.
    const std::u16string mixed = u"ab cd\u4E2D\u6587\u4E2D\u6587\u4E2D";
    // 200 ASCII characters and one whose low byte is zero (U+0100): 0.5 % of the low bytes.
    const std::u16string rareZeroLow = repeated(u"abcd ", 40) + u"\u0100";
    // 32 code units a line, one of them the low half of U+1F600 (DE00): 3 % of the low bytes.
    const std::u16string emojiLines = repeated(u"we sat by the sea and smiled \U0001F600\n", 20);
    struct Case { const char* name; std::string bytes; DetectedEncoding detected; std::string utf8; };
    const Case cases[] = {
        {"little-endian", utf16(english, true), {Encoding::Utf16LE, 0}, "The cat sat. The cat sat.\r\n"},
        {"big-endian", utf16(english, false), {Encoding::Utf16BE, 0}, "The cat sat. The cat sat.\r\n"},
        {"40 % of the high bytes zero is enough", utf16(mixed, true), {Encoding::Utf16LE, 0},
         "ab cd\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD"},
        {"a rare zero low byte", utf16(rareZeroLow, false), {Encoding::Utf16BE, 0},
         [&] {
             std::string text;
             for (int i = 0; i < 40; ++i)
                 text += "abcd ";
             return text + "\xC4\x80";
         }()},
        {"a mark still wins", "\xFF\xFE" + utf16(u"ab", true), {Encoding::Utf16LE, 2}, "ab"},
        {"fewer than 40 % zero is not utf-16", utf16(u"abc\u4E2D\u5927\u4E2D\u5927\u4E2D\u5927\u4E2D", true),
         {Encoding::Utf8, 0}, utf16(u"abc\u4E2D\u5927\u4E2D\u5927\u4E2D\u5927\u4E2D", true)},
        {"zeros on both sides are not utf-16", "\0\0\0\0a\0"s, {Encoding::Utf8, 0}, "\0\0\0\0a\0"s},
        {"an odd last byte is a replacement character", "a\0b\0c"s, {Encoding::Utf16LE, 0}, "ab\xEF\xBF\xBD"},
        {"an odd last byte of big-endian text", utf16(english, false) + "x", {Encoding::Utf16BE, 0},
         "The cat sat. The cat sat.\r\n\xEF\xBF\xBD"},
        {"an emoji in every line", utf16(emojiLines, true), {Encoding::Utf16LE, 0},
         [] {
             std::string text;
             for (int i = 0; i < 20; ++i)
                 text += "we sat by the sea and smiled \xF0\x9F\x98\x80\n";
             return text;
         }()},
        {"a zero low byte in more than 5 % is not utf-16", utf16(repeated(u"ab\u0100 ", 30), true),
         {Encoding::Utf8, 0}, utf16(repeated(u"ab\u0100 ", 30), true)},
        {"only the first 4 KB are looked at", std::string(4096, 'x') + utf16(u"ab", true), {Encoding::Utf8, 0},
         std::string(4096, 'x') + utf16(u"ab", true)},
        {"utf-16 after the first 4 KB of utf-16", utf16(repeated(u"ab ", 700), true) + "\0c"s,
         {Encoding::Utf16LE, 0}, [] {
             std::string text;
             for (int i = 0; i < 700; ++i)
                 text += "ab ";
             return text + "\xE6\x8C\x80";
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // DetectedEncoding compares both the encoding and the mark length, and the PrintTo above
        // names them on failure.
        EXPECT_EQ(detectEncoding(c.bytes), c.detected);
        EXPECT_EQ(decodeToUtf8(c.bytes), c.utf8);
    }
}

TEST(Decode, StrayBytesAtEveryOffsetAroundTheAsciiFastPath)
{
    // Two valid sequences outweigh the single stray byte, so the file stays UTF-8 and 0x80 becomes
    // U+20AC (E2 82 AC).
    const std::string accented = "\xC3\xA9\xC3\xA8";
    // Twenty ASCII bytes after the prefix are two full eight-byte blocks and a four-byte tail, so
    // the stray is seen by the block loop and by the byte loop alike.
    for (std::size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE(at);
        std::string text(20, 'x');
        text[at] = '\x80';
        std::string expected(20, 'x');
        expected.replace(at, 1, "\xE2\x82\xAC");
        EXPECT_EQ(decodeToUtf8(accented + text), accented + expected);
    }
}

// The counting run reads both kinds of file as their text.
TEST(Decode, CountingReadsUnmarkedUtf16AndStrayBytes)
{
    testing::TempFolder folder;
    // The mixed file has three valid sequences and one stray byte, 0x85, so it is read as UTF-8
    // with that byte taken as its Windows-1252 character.
    const std::vector<std::string> paths = {
        folder.write("le.txt", utf16(u"Caf\u00E9 au lait\r\n", true)),
        folder.write("be.txt", utf16(u"caf\u00E9 au lait\n", false)),
        folder.write("mixed.txt", "caf\xC3\xA9 au lait \x85 caf\xC3\xA9 cr\xC3\xA8me\n"),
    };
    CountOptions options;
    options.lengths = {2};
    options.threads = 1;
    const CountResult result = countPhrases(paths, options);
    std::vector<std::string> rows;
    for (const auto& row : result.rows)
        rows.push_back(std::string(row.phrase) + "|" + std::to_string(row.count));
    // The rows show "café au" and "au lait" each counted once per file, so both UTF-16 files were
    // read as text.
    EXPECT_EQ(rows, (std::vector<std::string>{"au lait|3", "caf\xC3\xA9 au|3"}));
}

TEST(Decode, ValidatesUtf8AcrossTheAsciiFastPath)
{
    // Invalid bytes placed at every offset around the eight-byte steps.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string text(20, 'x');
        // 0xFF never begins a sequence in multiByteSequence, wherever it falls.
        text[at] = '\xFF';
        SCOPED_TRACE(at);
        EXPECT_FALSE(isValidUtf8(text));
        text[at] = 'y';
        EXPECT_TRUE(isValidUtf8(text));
    }
    // F4 8F BF BF is U+10FFFF, the highest allowed; F4 90 80 80 gives 0x110000, which the range
    // check rejects.
    EXPECT_TRUE(isValidUtf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));
}

// A file too large to hold whole is detected and decoded piece by piece: the text must be
// exactly that of the whole file, wherever the pieces end.
TEST(Decode, PiecesDecodeAsTheWholeFile)
{
    using namespace std::string_literals;
    std::string mixed = "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC" "5 \xF0\x9F\x98\x80 stray\xE9 here";
    std::string mostly1252 = "caf\xE9 na\xEFve \xC3\xA9 \x80\x81\xFF end";
    std::string utf16le = "a\0b\0 \0\xE9\0=\0\x3D\xD8\x00\xDE \0z\0"s;
    std::string utf16be = "\0a\0b\0 \0\xE9\0=\xD8\x3D\xDE\x00\0 \0z"s;
    // Lead bytes placed at piece ends. With pieces of four, C3 C3 C3 A9 is cut to its first two
    // bytes, because the C3 two from the end could begin a sequence with A9.
    std::string leadBytes = "\xC3\xC3\xC3\xA9x\xE2\x82y\xF0\x9F\x98";
    const std::string samples[] = {
        "plain ascii text, nothing else",
        mixed + mixed + mixed,
        mostly1252,
        "\xEF\xBB\xBF" + mostly1252,
        "\xFF\xFE" + utf16le + utf16le,
        "\xFE\xFF" + utf16be,
        utf16le + utf16le + utf16le,
        utf16be + "\0x",
        leadBytes + leadBytes,
        "",
    };
    for (const std::string& bytes : samples) {
        const std::string whole = decodeToUtf8(bytes);
        for (std::size_t piece : {4u, 5u, 7u, 16u, 1000u}) {
            SCOPED_TRACE(::testing::PrintToString(bytes) + " in pieces of " + std::to_string(piece));
            auto inPieces = [&](Encoding encoding, auto&& use) {
                // Each chunk is cut back to where pieceEnd allows, except one that reaches the end
                // of the file. The assert stops the loop if a cut ever left nothing, since at
                // would then never advance.
                for (std::size_t at = 0; at < bytes.size();) {
                    std::string_view chunk = std::string_view(bytes).substr(at, piece);
                    if (at + chunk.size() < bytes.size())
                        chunk = chunk.substr(0, pieceEnd(chunk, encoding));
                    ASSERT_GT(chunk.size(), 0u);
                    use(chunk, at == 0);
                    at += chunk.size();
                }
            };
            EncodingDetector detector(std::string_view(bytes).substr(0, EncodingDetector::kDetectionHead), bytes.size());
            // Detection always cuts as UTF-8, as EncodingDetector requires, even for UTF-16
            // samples.
            inPieces(Encoding::Utf8, [&](std::string_view chunk, bool) { detector.add(chunk); });
            const Decoding decoding = detector.result();
            EXPECT_EQ(decoding.detected, detectEncoding(bytes));
            std::string text;
            // Decoding cuts by the detected encoding, so UTF-16 pieces hold whole units and keep a
            // high surrogate with its low half.
            inPieces(decoding.detected.encoding,
                     [&](std::string_view chunk, bool first) { text += decodePiece(chunk, decoding, first); });
            EXPECT_EQ(text, whole);
        }
    }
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
        // The same scratch string is passed to every call. The expectations map each upper-case
        // code point to a single one: capital sharp s to ß, and U+0130 to plain i.
        EXPECT_EQ(lowerWord(c.word, scratch), c.lower);
    }
}

}  // namespace
}  // namespace tallyweave::engine
