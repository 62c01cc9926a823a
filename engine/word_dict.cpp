/*
 * Stores each shard's words and hands out their ids, and resolves one thread's words through a
 * cache and batched lookups. A new word's text is copied into shared 64 KiB blocks, into a block
 * of its own when over 16 KiB, or kept whole when given up as a string; the shard's words vector
 * holds a view of it at its index, and the hash map maps that view to the id, the index shifted
 * left by kShardBits with the shard in the low bits. A resolver answers repeats from its cache and
 * collects the rest with defer(); settle() groups them by shard, interns each group under that
 * shard's lock and writes every id into its token slot.
 */
#include "engine/word_dict.h"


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
    // Ids stay below 2^31, well clear of the line-end mark.
    const bool full = shard.words.size() >= (std::size_t{1} << (31 - kShardBits)) - 1;
    // Words that fit a shared block take the single-probe path; a long word, or any word once the
    // shard is full, is looked up first, so a full shard still returns a word it holds and only a
    // new one throws.
    if (!full && word.size() <= kBlockSize / 4) {
        // Room for the word is made first, so that it is added with a single look into the
        // table and nothing can fail halfway through adding it.
        if (shard.words.size() == shard.words.capacity())
            shard.words.reserve(std::max<std::size_t>(64, 2 * shard.words.capacity()));
        // With room in the current block ensured, store() in the callback only copies bytes and
        // never allocates.
        if (shard.freeSize < word.size())
            shard.newBlock();
        // The callback runs only when the word is absent; the key it builds views the kept copy,
        // not the caller's text, which need not outlive the call.
        auto it = shard.ids.lazy_emplace(probe, [&](const auto& construct) {
            const std::string_view kept = shard.store(word);
            construct(absl::string_view(kept.data(), kept.size()),
                      (static_cast<WordId>(shard.words.size()) << kShardBits) | index);
            shard.words.push_back(kept);
        });
        // The kept copy is read back through the id, so an existing word returns the dictionary's
        // text rather than the caller's.
        return {it->second, shard.words[indexOf(it->second)]};
    }
    auto it = shard.ids.find(probe);
    if (it != shard.ids.end())
        return {it->second, shard.words[indexOf(it->second)]};
    if (full)
        throw std::length_error("too many distinct words");
    const std::string_view kept = shard.store(word);
    const WordId id = (static_cast<WordId>(shard.words.size()) << kShardBits) | index;
    shard.words.push_back(kept);
    shard.ids.emplace(absl::string_view(kept.data(), kept.size()), id);
    return {id, kept};
}

WordDict::Interned WordDict::intern(std::string&& word, std::size_t hash)
{
    const unsigned index = shardOf(hash);
    Shard& shard = m_shards[index];
    auto it = shard.ids.find(Probe{absl::string_view(word.data(), word.size()), hash});
    if (it != shard.ids.end())
        return {it->second, shard.words[indexOf(it->second)]};
    // The same limit as the view overload, checked after the lookup so that existing words are
    // still found.
    if (shard.words.size() >= (std::size_t{1} << (31 - kShardBits)) - 1)
        throw std::length_error("too many distinct words");
    if (!shard.controlBytes)
        shard.controlBytes = hasControlByte(word);
    shard.adopted.push_back(std::move(word));
    const std::string_view kept = shard.adopted.back();
    const WordId id = (static_cast<WordId>(shard.words.size()) << kShardBits) | index;
    shard.words.push_back(kept);
    shard.ids.emplace(absl::string_view(kept.data(), kept.size()), id);
    return {id, kept};
}

void WordDict::prefetch(std::string_view word, std::size_t hash) const
{
    m_shards[shardOf(hash)].ids.prefetch(Probe{absl::string_view(word.data(), word.size()), hash});
}

// Every id is below the largest shard's size shifted by kShardBits: with at most 10 words in any
// shard, an index is at most 9 and an id at most 9 << 6 | 63 = 639, below 640.
std::size_t WordDict::idLimit() const
{
    std::size_t largest = 0;
    for (const Shard& shard : m_shards)
        largest = std::max(largest, shard.words.size());
    return largest << kShardBits;
}

std::size_t WordDict::memoryBytes() const
{
    std::size_t bytes = sizeof(*this);
    for (const Shard& shard : m_shards) {
        bytes += shard.ids.capacity() * (sizeof(decltype(shard.ids)::slot_type) + 1);
        bytes += shard.words.capacity() * sizeof(std::string_view);
        bytes += shard.blocks.size() * kBlockSize + shard.blocks.capacity() * sizeof(void*);
        for (const std::string& word : shard.adopted)
            bytes += word.capacity();
    }
    return bytes;
}

bool WordDict::holdsControlBytes() const
{
    return std::any_of(m_shards.begin(), m_shards.end(), [](const Shard& shard) { return shard.controlBytes; });
}

void WordDict::Shard::newBlock()
{
    blocks.push_back(std::make_unique<char[]>(kBlockSize));
    free = blocks.back().get();
    freeSize = kBlockSize;
}

std::string_view WordDict::Shard::store(std::string_view word)
{
    // An empty word needs no bytes and gets an empty view.
    if (word.empty())
        return {};
    if (!controlBytes)
        controlBytes = hasControlByte(word);
    if (word.size() > kBlockSize / 4) {
        // A very long word gets a block of its own, so blocks are never mostly wasted.
        blocks.push_back(std::make_unique<char[]>(word.size()));
        std::memcpy(blocks.back().get(), word.data(), word.size());
        return {blocks.back().get(), word.size()};
    }
    // A word that does not fit starts a fresh block; as such words are at most 16 KiB, under a
    // quarter of each 64 KiB block is left unused.
    if (freeSize < word.size())
        newBlock();
    char* at = free;
    std::memcpy(at, word.data(), word.size());
    free += word.size();
    freeSize -= word.size();
    return {at, word.size()};
}

WordResolver::WordResolver(WordDict& words)
    : m_words(words), m_locking(false), m_firstShard(0), m_cache(kCacheSize)
{
}

// Threads start settling at evenly spaced shards: with 4 threads, at shards 0, 16, 32 and 48.
WordResolver::WordResolver(WordDict& words, unsigned thread, unsigned threads)
    : m_words(words), m_locking(true), m_firstShard(thread * WordDict::kShards / std::max(1u, threads)),
      m_cache(kCacheSize)
{
}

void WordResolver::defer(std::string_view word, std::size_t hash, std::vector<WordId>& tokens,
                         std::size_t position)
{
    // The word is copied into m_pendingBytes, since the caller's text need not last until
    // settle(); an offset rather than a pointer is kept because appending may move that buffer.
    m_pending.push_back({&tokens, position, m_pendingBytes.size(), word.size(), hash});
    m_pendingBytes.append(word);
}

WordId WordResolver::internNow(std::string_view word, std::size_t hash)
{
    if (!m_locking)
        return m_words.intern(word, hash).id;
    const std::lock_guard<std::mutex> guard(m_words.lockOf(WordDict::shardOf(hash)));
    return m_words.intern(word, hash).id;
}

WordId WordResolver::internNow(std::string&& word, std::size_t hash)
{
    if (!m_locking)
        return m_words.intern(std::move(word), hash).id;
    const std::lock_guard<std::mutex> guard(m_words.lockOf(WordDict::shardOf(hash)));
    return m_words.intern(std::move(word), hash).id;
}

void WordResolver::settle()
{
    const std::size_t n = m_pending.size();
    if (n == 0)
        return;
    m_order.resize(n);
    if (!m_locking) {
        for (std::uint32_t i = 0; i < n; ++i)
            m_order[i] = i;
        internRun(m_order);
    } else {
        // The pending words by shard; the threads start at different shards, so that they
        // seldom wait for each other's locks.
        std::array<std::uint32_t, WordDict::kShards + 1> start{};
        // A counting sort by shard: counts go to start[shard + 1], running sums make start[shard]
        // the first slot of each shard, and next[] fills them in arrival order; counts 2, 0, 3 for
        // shards 0 to 2 give starts 0, 2, 2, 5.
        for (const Pending& p : m_pending)
            ++start[WordDict::shardOf(p.hash) + 1];
        for (unsigned k = 0; k < WordDict::kShards; ++k)
            start[k + 1] += start[k];
        std::array<std::uint32_t, WordDict::kShards> next;
        std::copy(start.begin(), start.end() - 1, next.begin());
        for (std::uint32_t i = 0; i < n; ++i)
            m_order[next[WordDict::shardOf(m_pending[i].hash)]++] = i;
        for (unsigned k = 0; k < WordDict::kShards; ++k) {
            const unsigned shard = (m_firstShard + k) % WordDict::kShards;
            if (start[shard] == start[shard + 1])
                continue;
            const std::lock_guard<std::mutex> guard(m_words.lockOf(shard));
            internRun(std::span<const std::uint32_t>(m_order).subspan(start[shard], start[shard + 1] - start[shard]));
        }
    }
    // Cleared only after every deferred id has been written into its token.
    m_pending.clear();
    m_pendingBytes.clear();
}

void WordResolver::internRun(std::span<const std::uint32_t> order)
{
    // Fetching a word's place a few words ahead hides most of the memory's latency.
    constexpr std::size_t kAhead = 8;
    auto wordOf = [this](const Pending& p) { return std::string_view(m_pendingBytes.data() + p.offset, p.size); };
    const std::size_t n = order.size();
    // The first kAhead lookups are fetched before the loop, then each step fetches the one kAhead
    // further on.
    for (std::size_t i = 0; i < std::min(kAhead, n); ++i)
        m_words.prefetch(wordOf(m_pending[order[i]]), m_pending[order[i]].hash);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            m_words.prefetch(wordOf(m_pending[order[i + kAhead]]), m_pending[order[i + kAhead]].hash);
        const Pending& p = m_pending[order[i]];
        const std::string_view word = wordOf(p);
        WordId id;
        // An earlier deferred copy of the same word may have filled the cache meanwhile.
        if (!cached(word, p.hash, id))
            id = remember(m_words.intern(word, p.hash), p.hash);
        (*p.tokens)[p.position] = id;
    }
}

WordId WordResolver::remember(const WordDict::Interned& found, std::size_t hash)
{
    // The slot comes from hash bits 20 to 35, apart from the top bits that pick the shard; a newer
    // word takes over the slot, and its data points at the dictionary's copy, so an entry is good
    // only while that dictionary lives.
    m_cache[(hash >> 20) & (kCacheSize - 1)] = {found.kept.data(), static_cast<std::uint32_t>(found.kept.size()), found.id};
    return found.id;
}

}  // namespace tallyweave::engine
