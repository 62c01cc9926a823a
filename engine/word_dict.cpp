#include "engine/word_dict.h"

#include <cassert>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tallyweave::engine {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

WordDict::Interned WordDict::intern(std::string_view word, std::size_t hash)
{
    const unsigned index = shardOf(hash);
    Shard& shard = m_shards[index];
    const Probe probe{absl::string_view(word.data(), word.size()), hash};
    auto it = shard.ids.find(probe);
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
    auto it = shard.ids.find(Probe{absl::string_view(word.data(), word.size()), hash});
    if (it == shard.ids.end())
        return std::nullopt;
    return Interned{it->second, shard.words[indexOf(it->second)]};
}

void WordDict::adoptShard(unsigned shard, WordDict& from)
{
    assert(m_shards[shard].words.empty());
    std::swap(m_shards[shard], from.m_shards[shard]);
}

void WordDict::reserve(unsigned shard, std::size_t more)
{
    Shard& target = m_shards[shard];
    target.ids.reserve(target.ids.size() + more);
    target.words.reserve(target.words.size() + more);
}

void WordDict::prefetch(std::string_view word, std::size_t hash) const
{
    m_shards[shardOf(hash)].ids.prefetch(Probe{absl::string_view(word.data(), word.size()), hash});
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

void WordResolver::defer(std::string_view word, std::size_t hash, std::size_t position)
{
    m_pending.push_back({position, m_pendingBytes.size(), word.size(), hash});
    m_pendingBytes.append(word);
}

void WordResolver::settle(std::vector<WordId>& tokens)
{
    // Fetching a word's place a few words ahead hides most of the memory's latency.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = m_pending.size();
    auto wordOf = [this](const Pending& p) { return std::string_view(m_pendingBytes.data() + p.offset, p.size); };
    for (std::size_t i = 0; i < std::min(kAhead, n); ++i)
        m_shared.prefetch(wordOf(m_pending[i]), m_pending[i].hash);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            m_shared.prefetch(wordOf(m_pending[i + kAhead]), m_pending[i + kAhead].hash);
        const Pending& p = m_pending[i];
        const std::string_view word = wordOf(p);
        WordId id;
        // An earlier deferred copy of the same word may have filled the cache meanwhile.
        if (!cached(word, p.hash, id))
            id = lookUp(word, p.hash);
        tokens[p.position] = id;
    }
    m_pending.clear();
    m_pendingBytes.clear();
}

WordId WordResolver::resolve(std::string_view word)
{
    const std::size_t hash = WordDict::hash(word);
    WordId id;
    if (cached(word, hash, id))
        return id;
    return lookUp(word, hash);
}

WordId WordResolver::lookUp(std::string_view word, std::size_t hash)
{
    WordDict::Interned found;
    if (m_direct) {
        found = m_local.intern(word, hash);
    } else if (auto known = m_shared.find(word, hash)) {
        found = *known;
    } else {
        found = m_local.intern(word, hash);
        found.id |= kLocalWord;
    }
    m_cache[(hash >> 20) & (kCacheSize - 1)] = {found.kept.data(), static_cast<std::uint32_t>(found.kept.size()), found.id};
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
