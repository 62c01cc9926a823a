#include "engine/word_dict.h"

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

WordId WordDict::intern(std::string_view word, std::size_t hash)
{
    const absl::string_view key(word.data(), word.size());
    auto it = m_ids.find(key, hash);
    if (it != m_ids.end())
        return it->second;
    const std::string_view kept = store(word);
    const auto id = static_cast<WordId>(m_words.size());
    m_words.push_back(kept);
    m_ids.emplace(absl::string_view(kept.data(), kept.size()), id);
    return id;
}

std::optional<WordId> WordDict::find(std::string_view word, std::size_t hash) const
{
    auto it = m_ids.find(absl::string_view(word.data(), word.size()), hash);
    if (it == m_ids.end())
        return std::nullopt;
    return it->second;
}

void WordDict::clear()
{
    m_ids.clear();
    m_words.clear();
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

WordResolver::WordResolver(const WordDict& shared, WordDict& local)
    : m_shared(shared), m_local(local), m_cache(kCacheSize)
{
}

WordResolver::WordResolver(WordDict& only) : m_shared(only), m_local(only), m_direct(true), m_cache(kCacheSize)
{
}

WordId WordResolver::resolve(std::string_view word)
{
    const std::size_t hash = m_shared.hash(word);
    CacheEntry& cached = m_cache[(hash >> 20) & (kCacheSize - 1)];
    if (cached.size == word.size() && cached.data && sameBytes(cached.data, word.data(), word.size()))
        return cached.id;

    WordId id;
    std::string_view kept;
    if (m_direct) {
        id = m_local.intern(word, hash);
        kept = m_local.word(id);
    } else if (auto known = m_shared.find(word, hash)) {
        id = *known;
        kept = m_shared.word(id);
    } else {
        const WordId local = m_local.intern(word, hash);
        id = local | kLocalWord;
        kept = m_local.word(local);
    }
    cached = {kept.data(), static_cast<std::uint32_t>(kept.size()), id};
    return id;
}

}  // namespace tallyweave::engine
