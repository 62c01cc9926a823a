#include "engine/word_dict.h"

#include <algorithm>
#include <cstring>

namespace tallyweave::engine {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

// Equality of two byte runs of the same length, inline for the short runs words are.
inline bool sameBytes(const char* a, const char* b, std::size_t n)
{
    while (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    while (n > 0) {
        if (*a++ != *b++)
            return false;
        --n;
    }
    return true;
}

}  // namespace

WordId WordDict::intern(std::string_view word)
{
    const absl::string_view key(word.data(), word.size());
    const std::size_t hash = m_ids.hash_function()(key);
    CacheEntry& cached = m_cache[(hash >> 20) & (kCacheSize - 1)];
    if (cached.size == word.size() && cached.data && sameBytes(cached.data, word.data(), word.size()))
        return cached.id;

    WordId id;
    auto it = m_ids.find(key, hash);
    if (it != m_ids.end()) {
        id = it->second;
    } else {
        const std::string_view kept = store(word);
        id = static_cast<WordId>(m_words.size());
        m_words.push_back(kept);
        it = m_ids.emplace(absl::string_view(kept.data(), kept.size()), id).first;
    }
    cached = {it->first.data(), static_cast<std::uint32_t>(word.size()), id};
    return id;
}

void WordDict::clear()
{
    m_ids.clear();
    m_words.clear();
    std::fill(m_cache.begin(), m_cache.end(), CacheEntry{});
    m_blocks.clear();
    m_free = nullptr;
    m_freeSize = 0;
}

std::string_view WordDict::store(std::string_view word)
{
    if (word.empty())
        return {};
    if (word.size() > kBlockSize / 4) {
        // A very long word gets a block of its own, so blocks are never mostly wasted.
        m_blocks.push_back(std::make_unique<char[]>(word.size()));
        std::memcpy(m_blocks.back().get(), word.data(), word.size());
        return {m_blocks.back().get(), word.size()};
    }
    if (m_freeSize < word.size()) {
        m_blocks.push_back(std::make_unique<char[]>(kBlockSize));
        m_free = m_blocks.back().get();
        m_freeSize = kBlockSize;
    }
    char* at = m_free;
    std::memcpy(at, word.data(), word.size());
    m_free += word.size();
    m_freeSize -= word.size();
    return {at, word.size()};
}

}  // namespace tallyweave::engine
