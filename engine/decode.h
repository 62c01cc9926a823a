// Turns the bytes of an input file into UTF-8 text, whatever encoding the file uses.
#pragma once

#include <string>
#include <string_view>

namespace tallyweave::engine {

enum class Encoding { Utf8, Utf8WithMark, Utf16LE, Utf16BE, Windows1252 };

// A UTF-8 or UTF-16 byte-order mark decides; otherwise valid UTF-8 is UTF-8 and anything
// else is Windows-1252.
Encoding detectEncoding(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Returns the file's text as UTF-8 without a byte-order mark. Windows-1252 keeps every byte
// as one character; an unpaired UTF-16 surrogate or a dangling odd byte becomes U+FFFD.
std::string decodeToUtf8(std::string bytes);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace tallyweave::engine
