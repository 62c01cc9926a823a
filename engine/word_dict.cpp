#include "engine/word_dict.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tallyweave::engine {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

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

WordDict::Interned WordDict::intern(std::string_view word, std::size_t hash)
{
    // The shard comes from the top bits; the table inside a shard places words by the others.
    const unsigned index = shardOf(hash);
    Shard& shard = m_shards[index];
    const absl::string_view key(word.data(), word.size());
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.ids.find(key, hash);
    if (it != shard.ids.end())
        return {it->second, shard.words[indexOf(it->second)]};
    // Ids stay below 2^31, so that they never look like a local word or a line end.
    if (shard.words.size() >= (std::size_t{1} << (31 - kShardBits)) - 1)
        throw std::length_error("too many distinct words");
    const std::string_view kept = shard.store(word);
    const WordId id = (static_cast<WordId>(shard.words.size()) << kShardBits) | index;
    shard.words.push_back(kept);
    shard.ids.emplace(absl::string_view(kept.data(), kept.size()), id);
    return {id, kept};
}

std::optional<WordDict::Interned> WordDict::find(std::string_view word, std::size_t hash) const
{
    const Shard& shard = m_shards[shardOf(hash)];
    auto it = shard.ids.find(absl::string_view(word.data(), word.size()), hash);
    if (it == shard.ids.end())
        return std::nullopt;
    return Interned{it->second, shard.words[indexOf(it->second)]};
}

std::size_t WordDict::size() const
{
    std::size_t total = 0;
    for (const Shard& shard : m_shards)
        total += shard.words.size();
    return total;
}

std::size_t WordDict::idLimit() const
{
    std::size_t largest = 0;
    for (const Shard& shard : m_shards)
        largest = std::max(largest, shard.words.size());
    return largest << kShardBits;
}

void WordDict::clear()
{
    for (Shard& shard : m_shards) {
        shard.ids = {};
        shard.words = {};
        shard.blocks.clear();
        shard.free = nullptr;
        shard.freeSize = 0;
    }
}

std::string_view WordDict::Shard::store(std::string_view word)
{
    if (word.empty())
        return {};
    if (word.size() > kBlockSize / 4) {
        // A very long word gets a block of its own, so blocks are never mostly wasted.
        blocks.push_back(std::make_unique<char[]>(word.size()));
        std::memcpy(blocks.back().get(), word.data(), word.size());
        return {blocks.back().get(), word.size()};
    }
    if (freeSize < word.size()) {
        blocks.push_back(std::make_unique<char[]>(kBlockSize));
        free = blocks.back().get();
        freeSize = kBlockSize;
    }
    char* at = free;
    std::memcpy(at, word.data(), word.size());
    free += word.size();
    freeSize -= word.size();
    return {at, word.size()};
}

WordResolver::WordResolver(WordDict& words) : m_shared(words), m_local(words), m_direct(true), m_cache(kCacheSize)
{
}

WordResolver::WordResolver(const WordDict& shared, WordDict& local)
    : m_shared(shared), m_local(local), m_direct(false), m_cache(kCacheSize)
{
}

WordId WordResolver::resolve(std::string_view word)
{
    const std::size_t hash = WordDict::hash(word);
    CacheEntry& cached = m_cache[(hash >> 20) & (kCacheSize - 1)];
    if (cached.size == word.size() && cached.data && sameBytes(cached.data, word.data(), word.size()))
        return cached.id;

    WordDict::Interned found;
    if (m_direct) {
        found = m_local.intern(word, hash);
    } else if (auto known = m_shared.find(word, hash)) {
        found = *known;
    } else {
        found = m_local.intern(word, hash);
        found.id |= kLocalWord;
    }
    cached = {found.kept.data(), static_cast<std::uint32_t>(found.kept.size()), found.id};
    return found.id;
}

void WordResolver::forgetLocalWords()
{
    if (m_direct)
        return;
    for (CacheEntry& entry : m_cache)
        if (entry.id & kLocalWord)
            entry = CacheEntry{};
}

}  // namespace tallyweave::engine
