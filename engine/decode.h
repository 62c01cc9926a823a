// Turns the bytes of an input file into UTF-8 text, whatever encoding the file uses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyweave::engine {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

struct DetectedEncoding {
    Encoding encoding = Encoding::Utf8;
    std::size_t markBytes = 0;  // the byte-order mark that chose the encoding; not text

    friend bool operator==(const DetectedEncoding&, const DetectedEncoding&) = default;
};

// A UTF-8 or UTF-16 byte-order mark decides. Without one, a file of even length whose first
// 4 KB hold NUL in at least 40 % of the odd byte positions (counted from 0) and in at most
// 1 % of the even ones is UTF-16 LE, the other way round UTF-16 BE; then a file that is valid
// UTF-8, or whose valid multi-byte UTF-8 sequences outnumber its invalid bytes, is UTF-8;
// anything else is Windows-1252.
DetectedEncoding detectEncoding(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Returns the file's text as UTF-8 without a byte-order mark. In UTF-8 a byte that is not part
// of a valid sequence is read as its Windows-1252 character, and Windows-1252 keeps every byte
// as one character, so no byte is lost; an unpaired UTF-16 surrogate or a dangling odd byte
// becomes U+FFFD.
std::string decodeToUtf8(std::string bytes);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace tallyweave::engine
