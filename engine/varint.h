// Variable-length numbers as tally files and the cluster's row files store them: seven bits a
// byte, lowest first, the high bit set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyweave::engine {

// The most bytes a number takes.
inline constexpr std::size_t kMaxVarintBytes = 10;

// Writes v at out, which has room for kMaxVarintBytes; returns the end of what was written.
inline char* putVarint(char* out, std::uint64_t v)
{
    while (v >= 0x80) {
        *out++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<char>(v);
    return out;
}

inline void appendVarint(std::string& out, std::uint64_t v)
{
    char bytes[kMaxVarintBytes];
    out.append(bytes, putVarint(bytes, v));
}

// Reads a number at p (before end) and moves p past it. False when it runs past end, or past
// 64 bits: more than kMaxVarintBytes bytes, or a last byte with bits beyond the 64th.
inline bool getVarint(const char*& p, const char* end, std::uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end)
            return false;
        const auto byte = static_cast<unsigned char>(*p++);
        v |= std::uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return shift < 63 || byte <= 1;
    }
    return false;
}

}  // namespace tallyweave::engine
