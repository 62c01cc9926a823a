// Interns lower-cased words to 32-bit ids.
// Thread rule: several threads may intern() at once when each holds the lock of the shard it
// uses (lockOf); word() and idLimit() only while nobody interns.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

namespace tallyweave::engine {

using WordId = std::uint32_t;

// A fast hash for the short byte runs words are: eight bytes at a time, then the last one to
// seven bytes read in at most two loads (a byte-wise copy of them would stall the load that
// follows it), then a 64-bit mixer.
inline std::size_t hashWord(const char* p, std::size_t n)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
    std::size_t left = n;
    while (left >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
        p += 8;
        left -= 8;
    }
    if (left > 0) {
        std::uint64_t v;
        if (left >= 4) {
            std::uint32_t first, last;
            std::memcpy(&first, p, 4);
            std::memcpy(&last, p + left - 4, 4);
            v = (std::uint64_t(last) << 32) | first;
        } else {
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            v = (std::uint64_t(u[0]) << 16) | (std::uint64_t(u[left / 2]) << 8) | u[left - 1];
        }
        h = (h ^ v) * 0x94D049BB133111EBull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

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

// The words are spread over shards by hash, so that the words of different shards can be
// interned on different threads at once. A word's id tells its shard: ids are unique but not
// dense, every id is below idLimit() and below 2^31. Nothing but the identity of words may
// depend on ids.
class WordDict {
public:
    static constexpr unsigned kShardBits = 6;
    static constexpr unsigned kShards = 1u << kShardBits;

    struct Interned {
        WordId id;
        std::string_view kept;  // the dictionary's copy, valid while the dictionary lives
    };

    WordDict() = default;
    WordDict(const WordDict&) = delete;
    WordDict& operator=(const WordDict&) = delete;

    static std::size_t hash(std::string_view word) { return hashWord(word.data(), word.size()); }
    // The shard comes from the top bits of the hash; the table inside a shard places words by
    // the others.
    static unsigned shardOf(std::size_t hash) { return static_cast<unsigned>(hash >> (64 - kShardBits)); }
    static unsigned shardOf(WordId id) { return id & (kShards - 1); }
    static std::size_t indexOf(WordId id) { return id >> kShardBits; }

    // Returns the id and kept copy of the word (hash(word) already known), adding the word
    // when it is new.
    Interned intern(std::string_view word, std::size_t hash);
    // The same for a word the caller made and gives up: when new, its text is kept as it is
    // instead of copied (for very long words, which would otherwise be held twice).
    Interned intern(std::string&& word, std::size_t hash);
    std::mutex& lockOf(unsigned shard) { return m_shards[shard].lock; }
    // Asks the memory for the place where the word would be, ahead of intern().
    void prefetch(std::string_view word, std::size_t hash) const;
    std::string_view word(WordId id) const { return m_shards[shardOf(id)].words[indexOf(id)]; }
    std::size_t idLimit() const;
    // True when id names a word of the dictionary.
    bool has(WordId id) const { return indexOf(id) < m_shards[shardOf(id)].words.size(); }
    // About how much memory the dictionary holds; only while nobody interns.
    std::size_t memoryBytes() const;
    // True when a word holds a byte below the space (a control character or NUL); only
    // while nobody interns.
    bool holdsControlBytes() const;
    // True when the word holds a byte below the space.
    static bool hasControlByte(std::string_view word)
    {
        return std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; });
    }

private:
    // A word looked up with its hash already known.
    struct Probe {
        absl::string_view word;
        std::size_t hash;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(absl::string_view word) const { return hashWord(word.data(), word.size()); }
        std::size_t operator()(const Probe& probe) const { return probe.hash; }
    };
    struct Eq {
        using is_transparent = void;
        static bool same(absl::string_view a, absl::string_view b)
        {
            return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
        }
        bool operator()(absl::string_view a, absl::string_view b) const { return same(a, b); }
        bool operator()(const Probe& p, absl::string_view k) const { return same(p.word, k); }
        bool operator()(absl::string_view k, const Probe& p) const { return same(p.word, k); }
    };
    struct alignas(64) Shard {
        std::mutex lock;
        absl::flat_hash_map<absl::string_view, WordId, Hash, Eq> ids;
        std::vector<std::string_view> words;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::vector<std::string> adopted;  // words given up by their makers, kept whole
        char* free = nullptr;
        std::size_t freeSize = 0;
        bool controlBytes = false;  // a word holds a byte below the space

        std::string_view store(std::string_view word);
        void newBlock();
    };

    std::array<Shard, kShards> m_shards;
};

// Turns one thread's words into ids. Most words of a text are a few frequent ones: a small
// direct-mapped cache answers them at once. The others are looked up in the dictionary in
// batches (defer, then settle), so that their places can be fetched from memory ahead and,
// with several threads, each shard is locked once for all of its words in the batch.
class WordResolver {
public:
    // The only thread that uses the dictionary.
    explicit WordResolver(WordDict& words);
    // Thread `thread` of `threads` that intern into the dictionary at once.
    WordResolver(WordDict& words, unsigned thread, unsigned threads);

    // The id of the word when the cache knows it.
    bool cached(std::string_view word, std::size_t hash, WordId& id) const
    {
        const CacheEntry& entry = m_cache[(hash >> 20) & (kCacheSize - 1)];
        if (entry.size != word.size() || !entry.data || !sameBytes(entry.data, word.data(), word.size()))
            return false;
        id = entry.id;
        return true;
    }
    // Takes a word the cache did not know; its id goes to tokens[position] at the next settle().
    void defer(std::string_view word, std::size_t hash, std::vector<WordId>& tokens, std::size_t position);
    // From this length on a word is interned at once (internNow) instead of held back: kept
    // for a settle() it would be copied once more, which costs a word of many megabytes dearly.
    static constexpr std::size_t kInternAtOnce = 1 << 16;
    WordId internNow(std::string_view word, std::size_t hash);
    WordId internNow(std::string&& word, std::size_t hash);
    bool mustSettle() const { return m_pending.size() >= kPendingLimit; }
    void settle();

private:
    struct CacheEntry {
        const char* data = nullptr;
        std::uint32_t size = 0;
        WordId id = 0;
    };
    struct Pending {
        std::vector<WordId>* tokens;
        std::size_t position;
        std::size_t offset;  // in m_pendingBytes
        std::size_t size;
        std::size_t hash;
    };
    static constexpr std::size_t kCacheSize = 65536;
    static constexpr std::size_t kPendingLimit = 4096;

    // Interns the pending words m_pending[order[i]], all of one shard, into their tokens.
    void internRun(std::span<const std::uint32_t> order);
    WordId remember(const WordDict::Interned& found, std::size_t hash);

    WordDict& m_words;
    bool m_locking;
    unsigned m_firstShard;
    std::vector<CacheEntry> m_cache;
    std::vector<Pending> m_pending;
    std::string m_pendingBytes;
    std::vector<std::uint32_t> m_order;
};

}  // namespace tallyweave::engine
