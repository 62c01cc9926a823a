#include "engine/decode.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tallyweave::engine {

namespace {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 control code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t kReplacement = 0xFFFD;

bool startsWith(std::string_view bytes, std::string_view mark)
{
    return bytes.substr(0, mark.size()) == mark;
}

std::string decodeUtf16(std::string_view bytes, bool littleEndian)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    };
    std::size_t i = 0;
    const std::size_t pairs = bytes.size() & ~std::size_t{1};
    while (i < pairs) {
        const char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i < pairs) {
                const char16_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            appendUtf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    if (bytes.size() != pairs)
        appendUtf8(out, kReplacement);
    return out;
}

void appendWindows1252(std::string& out, unsigned char b)
{
    if (b < 0x80)
        out.push_back(static_cast<char>(b));
    else if (b < 0xA0)
        appendUtf8(out, kCp1252High[b - 0x80]);
    else
        appendUtf8(out, b);
}

std::string decodeWindows1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes)
        appendWindows1252(out, static_cast<unsigned char>(c));
    return out;
}

// Steps over ASCII eight bytes at a time; returns the first byte at or after p that is not
// ASCII, or end.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end)
{
    while (end - p >= 8) {
        std::uint64_t block;
        std::memcpy(&block, p, 8);
        if (block & 0x8080808080808080ull)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at p, or 0 when the byte
// at p (not ASCII) starts none.
std::size_t multiByteSequence(const unsigned char* p, const unsigned char* end)
{
    const unsigned char b = *p;
    std::size_t need;
    char32_t cp;
    char32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1; cp = b & 0x1F; min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2; cp = b & 0x0F; min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3; cp = b & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) <= need)
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char c = p[k];
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return need + 1;
}

// Walks the bytes as UTF-8: `sequence` gets each run of ASCII and each multi-byte sequence,
// `stray` each byte that belongs to no valid sequence.
template <typename Sequence, typename Stray>
void walkUtf8(std::string_view bytes, Sequence&& sequence, Stray&& stray)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const auto* ascii = skipAscii(p, end);
        if (ascii != p) {
            sequence(p, ascii);
            p = ascii;
            continue;
        }
        if (const std::size_t length = multiByteSequence(p, end)) {
            sequence(p, p + length);
            p += length;
        } else {
            stray(*p);
            ++p;
        }
    }
}

struct Utf8Census {
    std::size_t multiByte = 0;  // valid sequences of two to four bytes
    std::size_t stray = 0;      // bytes that belong to no valid sequence
};

Utf8Census census(std::string_view bytes)
{
    Utf8Census counted;
    walkUtf8(
        bytes,
        [&](const unsigned char* from, const unsigned char*) { counted.multiByte += *from >= 0x80 ? 1 : 0; },
        [&](unsigned char) { ++counted.stray; });
    return counted;
}

// UTF-8 with every stray byte read as its Windows-1252 character.
std::string decodeMixedUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    walkUtf8(
        bytes,
        [&](const unsigned char* from, const unsigned char* to) {
            out.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
        },
        [&](unsigned char b) { appendWindows1252(out, b); });
    return out;
}

// The bytes looked at to recognise UTF-16 without a byte-order mark.
constexpr std::size_t kUtf16Sample = EncodingDetector::kDetectionHead;

// UTF-16 without a mark: a file whose sample has NUL in at least 40 % of one kind of byte
// position and in at most 5 % of the other. Most text in UTF-16 has a zero high byte in nearly
// every character and a zero low byte in few (U+0100, U+0A00, ..., and the low half of every
// character past U+FFFF whose last unit is DC00, DD00, ...: emoji among them). A file of odd
// length is judged the same way; its last byte is read as a replacement character.
std::optional<Encoding> unmarkedUtf16(std::string_view bytes, std::uint64_t fileSize)
{
    if (fileSize < 2)
        return std::nullopt;
    const std::string_view sample = bytes.substr(0, kUtf16Sample);
    if (sample.find('\0') == std::string_view::npos)
        return std::nullopt;
    const std::size_t pairs = sample.size() / 2;
    std::size_t nulEven = 0;
    std::size_t nulOdd = 0;
    for (std::size_t i = 0; i < pairs * 2; i += 2) {
        nulEven += sample[i] == '\0' ? 1 : 0;
        nulOdd += sample[i + 1] == '\0' ? 1 : 0;
    }
    const auto many = [pairs](std::size_t nuls) { return nuls * 5 >= pairs * 2; };
    const auto few = [pairs](std::size_t nuls) { return nuls * 20 <= pairs; };
    if (many(nulOdd) && few(nulEven))
        return Encoding::Utf16LE;
    if (many(nulEven) && few(nulOdd))
        return Encoding::Utf16BE;
    return std::nullopt;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while ((p = skipAscii(p, end)) != end) {
        const std::size_t length = multiByteSequence(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

namespace {

// What the first bytes of a file decide alone: a mark, or UTF-16 without one.
std::optional<DetectedEncoding> detectFromStart(std::string_view start, std::uint64_t fileSize)
{
    if (startsWith(start, "\xEF\xBB\xBF"))
        return DetectedEncoding{Encoding::Utf8, 3};
    if (startsWith(start, "\xFF\xFE"))
        return DetectedEncoding{Encoding::Utf16LE, 2};
    if (startsWith(start, "\xFE\xFF"))
        return DetectedEncoding{Encoding::Utf16BE, 2};
    // Text in UTF-16 of mostly ASCII characters is valid UTF-8 too, so this comes first.
    if (const auto utf16 = unmarkedUtf16(start, fileSize))
        return DetectedEncoding{*utf16, 0};
    return std::nullopt;
}

}  // namespace

EncodingDetector::EncodingDetector(std::string_view head, std::uint64_t fileSize)
{
    if (const auto decided = detectFromStart(head, fileSize)) {
        m_result.detected = *decided;
        m_decided = true;
        m_skip = decided->markBytes;
    }
}

void EncodingDetector::add(std::string_view piece)
{
    if (!needed())
        return;
    const std::size_t skip = std::min(m_skip, piece.size());
    piece.remove_prefix(skip);
    m_skip -= skip;
    const Utf8Census counted = census(piece);
    m_multiByte += counted.multiByte;
    m_stray += counted.stray;
}

Decoding EncodingDetector::result() const
{
    Decoding result = m_result;
    result.validUtf8 = m_stray == 0;
    if (!m_decided && m_stray > 0)
        result.detected.encoding = m_multiByte > m_stray ? Encoding::Utf8 : Encoding::Windows1252;
    return result;
}

std::size_t pieceEnd(std::string_view bytes, Encoding encoding)
{
    std::size_t end = bytes.size();
    switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Windows1252:
        // Cut before a lead byte among the last three: then no sequence that could be valid
        // is cut, and every byte is judged as it would be in the whole file (a byte's fate
        // depends only on the bytes after it, up to three of them).
        for (std::size_t back = 1; back <= 3 && back <= end; ++back)
            if (static_cast<unsigned char>(bytes[end - back]) >= 0xC0)
                return end - back;
        return end;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        end &= ~std::size_t{1};
        if (end >= 2) {
            const auto hi = static_cast<unsigned char>(bytes[end - (encoding == Encoding::Utf16LE ? 1 : 2)]);
            if (hi >= 0xD8 && hi <= 0xDB)
                end -= 2;  // a high surrogate waits for its low half
        }
        return end;
    }
    }
    return end;
}

std::string decodePiece(std::string_view piece, const Decoding& decoding, bool first)
{
    if (first)
        piece.remove_prefix(std::min(piece.size(), decoding.detected.markBytes));
    switch (decoding.detected.encoding) {
    case Encoding::Utf8:
        if (decoding.validUtf8)
            return std::string(piece);
        return decodeMixedUtf8(piece);
    case Encoding::Utf16LE:
        return decodeUtf16(piece, true);
    case Encoding::Utf16BE:
        return decodeUtf16(piece, false);
    case Encoding::Windows1252:
        return decodeWindows1252(piece);
    }
    return std::string(piece);
}

DetectedEncoding detectEncoding(std::string_view bytes)
{
    EncodingDetector detector(bytes.substr(0, EncodingDetector::kDetectionHead), bytes.size());
    detector.add(bytes);
    return detector.result().detected;
}

std::string decodeToUtf8(std::string bytes)
{
    EncodingDetector detector(std::string_view(bytes).substr(0, EncodingDetector::kDetectionHead), bytes.size());
    detector.add(bytes);
    const Decoding decoding = detector.result();
    // Well-formed UTF-8 is the text already: only its mark goes, and nothing is copied.
    if (decoding.detected.encoding == Encoding::Utf8 && decoding.validUtf8) {
        bytes.erase(0, decoding.detected.markBytes);
        return bytes;
    }
    return decodePiece(bytes, decoding, true);
}

}  // namespace tallyweave::engine
