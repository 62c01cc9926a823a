/*
 * Lower-cases a word by the cheapest route its bytes allow. A word with no ASCII capital and no
 * byte from 0x80 up comes back as it is. A pure-ASCII word goes through a 256-entry table. Any
 * other word is decoded code point by code point: ASCII bytes still go through the table, the rest
 * through ICU's u_tolower. Both built forms land in the caller's scratch.
 */
#include "engine/case_map.h"

#include <array>

#include <unicode/uchar.h>

#include "engine/decode.h"

namespace tallyweave::engine {

namespace {

constexpr std::array<unsigned char, 256> makeAsciiLower()
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return table;
}

constexpr auto kAsciiLower = makeAsciiLower();

// Decodes the code point at p (well-formed UTF-8) and advances p.
char32_t nextCodePoint(const unsigned char*& p)
{
    const unsigned char b = *p++;
    if (b < 0x80)
        return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    // Keeps only the lead byte's payload bits. For 0xC3 0x89, extra is 1 and the mask 0x1F gives
    // 0x03; then (0x03 << 6) | 0x09 makes U+00C9.
    char32_t cp = b & (0x3F >> extra);
    while (extra-- > 0)
        cp = (cp << 6) | (*p++ & 0x3F);
    return cp;
}

}  // namespace

std::string_view lowerWord(std::string_view word, std::string& scratch)
{
    bool upper = false;
    bool wide = false;
    for (const char c : word) {
        const auto b = static_cast<unsigned char>(c);
        upper |= (b >= 'A' && b <= 'Z');
        wide |= (b >= 0x80);
    }
    if (!upper && !wide)
        return word;

    scratch.clear();
    if (!wide) {
        scratch.resize(word.size());
        for (std::size_t i = 0; i < word.size(); ++i)
            scratch[i] = static_cast<char>(kAsciiLower[static_cast<unsigned char>(word[i])]);
        return scratch;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(word.data());
    const auto* end = p + word.size();
    while (p < end) {
        if (*p < 0x80) {
            scratch.push_back(static_cast<char>(kAsciiLower[*p++]));
            continue;
        }
        const char32_t cp = nextCodePoint(p);
        appendUtf8(scratch, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
    return scratch;
}

}  // namespace tallyweave::engine
