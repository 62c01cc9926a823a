// Turns the bytes of an input file into UTF-8 text, whatever encoding the file uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyweave::engine {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1252 };

struct DetectedEncoding {
    Encoding encoding = Encoding::Utf8;
    std::size_t markBytes = 0;  // the byte-order mark that chose the encoding; not text

    friend bool operator==(const DetectedEncoding&, const DetectedEncoding&) = default;
};

// A UTF-8 or UTF-16 byte-order mark decides. Without one, a file whose first 4 KB hold NUL in
// at least 40 % of the odd byte positions (counted from 0) and in at most 5 % of the even ones
// is UTF-16 LE, the other way round UTF-16 BE (an odd last byte is then a replacement
// character); then a file that is valid
// UTF-8, or whose valid multi-byte UTF-8 sequences outnumber its invalid bytes, is UTF-8;
// anything else is Windows-1252.
DetectedEncoding detectEncoding(std::string_view bytes);

// How a file's text is decoded: its encoding and, for UTF-8, whether it is well-formed (then
// it is taken as it is).
struct Decoding {
    DetectedEncoding detected;
    bool validUtf8 = true;
};

// Finds the encoding of a file too large to hold at once, giving the answer detectEncoding()
// gives for the whole file. `head` is its first kDetectionHead bytes (all of a smaller file);
// then add() takes all of its bytes in order, in pieces that each end where
// pieceEnd(piece, Encoding::Utf8) allows (the last anywhere), while needed() says so.
class EncodingDetector {
public:
    static constexpr std::size_t kDetectionHead = 4096;

    EncodingDetector(std::string_view head, std::uint64_t fileSize);
    // False once the head has decided: the rest of the file cannot change the answer.
    bool needed() const { return !m_decided || m_result.detected.encoding == Encoding::Utf8; }
    void add(std::string_view piece);
    Decoding result() const;

private:
    Decoding m_result;
    bool m_decided = false;  // by a mark or as UTF-16
    std::size_t m_skip = 0;  // mark bytes still to pass over
    std::uint64_t m_multiByte = 0;
    std::uint64_t m_stray = 0;
};

// The length of the longest start of bytes after which a piece of a file in that encoding
// may end without cutting a character.
std::size_t pieceEnd(std::string_view bytes, Encoding encoding);

// Decodes one piece of a file (the first one starts with any byte-order mark, which is left
// out), cut where pieceEnd() allows.
std::string decodePiece(std::string_view piece, const Decoding& decoding, bool first);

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
