// Interns lower-cased words to 32-bit ids.
// Thread rule: intern() may be called from several threads at once; find(), word(), size() and
// idLimit() only while nobody interns.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

struct WordHash {
    std::size_t operator()(absl::string_view word) const { return hashWord(word.data(), word.size()); }
};

// The words are spread over shards by hash, each with its own lock, so threads can intern the
// words of different shards at the same time. A word's id tells its shard: ids are unique but
// not dense, every id is below idLimit() and below 2^31. Nothing but the identity of words may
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
    static unsigned shardOf(std::size_t hash) { return static_cast<unsigned>(hash >> (64 - kShardBits)); }
    static unsigned shardOf(WordId id) { return id & (kShards - 1); }
    static std::size_t indexOf(WordId id) { return id >> kShardBits; }

    // Returns the id of the word, adding the word when it is new.
    WordId intern(std::string_view word) { return intern(word, hash(word)).id; }
    // The same with hash(word) already known.
    Interned intern(std::string_view word, std::size_t hash);
    // The id and copy of a word already interned.
    std::optional<Interned> find(std::string_view word, std::size_t hash) const;
    std::string_view word(WordId id) const { return m_shards[shardOf(id)].words[indexOf(id)]; }
    // The words of one shard, in the order of their indexOf().
    const std::vector<std::string_view>& shardWords(unsigned shard) const { return m_shards[shard].words; }
    std::size_t size() const;
    std::size_t idLimit() const;
    void clear();

private:
    struct alignas(64) Shard {
        std::mutex lock;
        absl::flat_hash_map<absl::string_view, WordId, WordHash> ids;
        std::vector<std::string_view> words;
        std::vector<std::unique_ptr<char[]>> blocks;
        char* free = nullptr;
        std::size_t freeSize = 0;

        std::string_view store(std::string_view word);
    };

    std::array<Shard, kShards> m_shards;
};

// Turns one thread's words into ids. Most words of a text are a few frequent ones: a small
// direct-mapped cache answers them without touching the dictionaries.
class WordResolver {
public:
    static constexpr WordId kLocalWord = 0x80000000u;

    // With one thread, new words go straight into the run's dictionary.
    explicit WordResolver(WordDict& words);
    // With several, the run's dictionary is only read; new words are interned in the thread's
    // own dictionary and marked with kLocalWord until they are given run-wide ids.
    WordResolver(const WordDict& shared, WordDict& local);
    WordId resolve(std::string_view word);
    // Drops what the cache holds of the local dictionary, before that is cleared.
    void forgetLocalWords();

private:
    struct CacheEntry {
        const char* data = nullptr;
        std::uint32_t size = 0;
        WordId id = 0;
    };
    static constexpr std::size_t kCacheSize = 16384;

    const WordDict& m_shared;
    WordDict& m_local;
    bool m_direct;
    std::vector<CacheEntry> m_cache;
};

}  // namespace tallyweave::engine
