// The hash of a phrase's word ids: a polynomial over the ids (so a window can roll along a
// line in constant time) finished by a 64-bit mixer.
#pragma once

#include <cstdint>

#include "engine/word_dict.h"

namespace tallyweave::engine {

inline constexpr std::uint64_t kHashBase = 0x9E3779B97F4A7C15ull;

inline std::uint64_t mixHash(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// The unmixed polynomial of n ids: sum of ids[i] * kHashBase^(n-1-i), modulo 2^64.
inline std::uint64_t polyHash(const WordId* ids, int n)
{
    std::uint64_t h = 0;
    for (int i = 0; i < n; ++i)
        h = h * kHashBase + ids[i];
    return h;
}

inline std::uint64_t basePower(int n)
{
    std::uint64_t p = 1;
    for (int i = 0; i < n; ++i)
        p *= kHashBase;
    return p;
}

}  // namespace tallyweave::engine
