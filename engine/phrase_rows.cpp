/*
 * Packs row phrases into blocks of at least 1 MiB. append copies each phrase into the free tail of
 * the current block, and rowOrder sorts by count, then by bytes.
 */
#include "engine/phrase_rows.h"

#include <algorithm>
#include <cstring>

namespace tallyweave::engine {

namespace {
constexpr std::size_t kBlockSize = 1 << 20;
}

bool rowOrder(const PhraseRow& a, const PhraseRow& b)
{
    if (a.count != b.count)
        return a.count < b.count;
    // memcmp compares unsigned bytes, so the order of UTF-8 text is the order of code points.
    const int c = std::memcmp(a.phrase.data(), b.phrase.data(), std::min(a.phrase.size(), b.phrase.size()));
    if (c != 0)
        return c < 0;
    // When the phrases are equal up to the shorter length, the shorter one sorts first, so "a"
    // comes before "a b".
    return a.phrase.size() < b.phrase.size();
}

PhraseRows::PhraseRows(std::initializer_list<Entry> rows)
{
    for (const Entry& row : rows)
        append(row.phrase, row.words, row.count);
}

void PhraseRows::append(std::string_view phrase, std::uint32_t words, std::uint64_t count)
{
    // A phrase that does not fit leaves the rest of the block unused and starts a new block,
    // larger than 1 MiB if the phrase needs it.
    if (m_freeSize < phrase.size()) {
        const std::size_t size = std::max(kBlockSize, phrase.size());
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_free = m_blocks.back().get();
        m_freeSize = size;
    }
    char* at = m_free;
    // No copy is made for an empty phrase, because m_free is still null before the first block.
    if (!phrase.empty())
        std::memcpy(at, phrase.data(), phrase.size());
    m_free += phrase.size();
    m_freeSize -= phrase.size();
    m_rows.push_back(PhraseRow{std::string_view(at, phrase.size()), words, count});
}

void PhraseRows::clear()
{
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_blocks.clear();
    m_free = nullptr;
    m_freeSize = 0;
}

}  // namespace tallyweave::engine
