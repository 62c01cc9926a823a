#include "engine/word_dict.h"

#include <cstring>

namespace tallyweave::engine {

namespace {
constexpr std::size_t kBlockSize = 256 * 1024;
}

WordId WordDict::intern(std::string_view word)
{
    const absl::string_view key(word.data(), word.size());
    auto it = m_ids.find(key);
    if (it != m_ids.end())
        return it->second;
    const std::string_view kept = store(word);
    const auto id = static_cast<WordId>(m_words.size());
    m_words.push_back(kept);
    m_ids.emplace(absl::string_view(kept.data(), kept.size()), id);
    return id;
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

}  // namespace tallyweave::engine
