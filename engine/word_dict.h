// Interns lower-cased words to dense 32-bit ids.
// Thread rule: a WordDict is written by one thread at a time; while nobody writes it, any
// number of threads may call find() and word().
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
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

class WordDict {
public:
    WordDict() = default;
    WordDict(const WordDict&) = delete;
    WordDict& operator=(const WordDict&) = delete;

    std::size_t hash(std::string_view word) const
    {
        return hashWord(word.data(), word.size());
    }
    // Returns the id of the word, adding it with the next free id when it is new.
    WordId intern(std::string_view word) { return intern(word, hash(word)); }
    WordId intern(std::string_view word, std::size_t hash);
    // The id of a word already interned; hash must be hash(word).
    std::optional<WordId> find(std::string_view word, std::size_t hash) const;
    std::string_view word(WordId id) const { return m_words[id]; }
    std::size_t size() const { return m_words.size(); }
    void clear();

private:
    std::string_view store(std::string_view word);

    absl::flat_hash_map<absl::string_view, WordId, WordHash> m_ids;
    std::vector<std::string_view> m_words;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_freeSize = 0;
};

// Turns the words of one thread's text into ids: words the run already knows get their
// run-wide id from the shared dictionary (only read meanwhile); new words are interned in the
// thread's own dictionary and marked with kLocalWord until they are given run-wide ids.
class WordResolver {
public:
    static constexpr WordId kLocalWord = 0x80000000u;

    WordResolver(const WordDict& shared, WordDict& local);
    // With a single thread there is nothing to share: new words go straight into the run's
    // dictionary and get their run-wide ids at once.
    explicit WordResolver(WordDict& only);
    WordId resolve(std::string_view word);

private:
    // Most words of a text are a few frequent ones: a small direct-mapped cache answers them
    // without touching the large tables.
    struct CacheEntry {
        const char* data = nullptr;
        std::uint32_t size = 0;
        WordId id = 0;
    };
    static constexpr std::size_t kCacheSize = 16384;

    const WordDict& m_shared;
    WordDict& m_local;
    bool m_direct = false;
    std::vector<CacheEntry> m_cache;
};

}  // namespace tallyweave::engine
