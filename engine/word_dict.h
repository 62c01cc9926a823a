// Interns lower-cased words to dense 32-bit ids. Not thread-safe: one per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

namespace tallyweave::engine {

using WordId = std::uint32_t;

class WordDict {
public:
    WordDict() = default;
    WordDict(const WordDict&) = delete;
    WordDict& operator=(const WordDict&) = delete;

    // Returns the id of the word, adding it with the next free id when it is new.
    WordId intern(std::string_view word);
    std::string_view word(WordId id) const { return m_words[id]; }
    std::size_t size() const { return m_words.size(); }
    void clear();

private:
    // Most words of a text are a few frequent ones: a small direct-mapped cache in front of the
    // table answers them without touching the large table.
    struct CacheEntry {
        const char* data = nullptr;
        std::uint32_t size = 0;
        WordId id = 0;
    };
    static constexpr std::size_t kCacheSize = 4096;

    std::string_view store(std::string_view word);

    std::vector<CacheEntry> m_cache = std::vector<CacheEntry>(kCacheSize);
    absl::flat_hash_map<absl::string_view, WordId> m_ids;
    std::vector<std::string_view> m_words;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_freeSize = 0;
};

}  // namespace tallyweave::engine
