#include "engine/tally_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/run_control.h"
#include "engine/step_sort.h"

namespace tallyweave::engine {

void writeTableSorted(PhraseTable& table, std::span<const std::uint32_t> rankOf, const WordDict& words,
                      std::span<const std::unique_ptr<TallyWriter>> out)
{
    const auto n = static_cast<std::size_t>(table.length());
    auto rank = [&](const WordId* ids, std::size_t w) { return rankOf[2 * std::size_t(ids[w]) + (w + 1 < n)]; };
    // A phrase's place: the ranks of its first four words packed in two numbers, the others
    // looked up only when those tie. The ids stay where the table keeps them until the file
    // is written, so sorting costs one small key per phrase.
    struct Key {
        std::uint64_t hi;
        std::uint64_t lo;
        const WordId* ids;
        std::uint64_t count;
    };
    std::vector<Key> keys;
    keys.reserve(table.size());
    table.visit(1, [&](std::span<const WordId> ids, std::uint64_t count) {
        std::uint64_t r[4] = {};
        for (std::size_t w = 0; w < std::min<std::size_t>(n, 4); ++w)
            r[w] = rank(ids.data(), w);
        keys.push_back({(r[0] << 32) | r[1], (r[2] << 32) | r[3], ids.data(), count});
    });
    stepSort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        if (x.hi != y.hi)
            return x.hi < y.hi;
        if (x.lo != y.lo)
            return x.lo < y.lo;
        for (std::size_t w = 4; w < n; ++w) {
            const std::uint32_t a = rank(x.ids, w), b = rank(y.ids, w);
            if (a != b)
                return a < b;
        }
        return false;
    });

    std::string text;
    std::uint64_t written = 0;
    for (const Key& key : keys) {
        if ((++written & 0xFFFF) == 0)
            stepDone(0x10000);
        text.clear();
        for (std::size_t w = 0; w < n; ++w) {
            if (w)
                text.push_back(' ');
            text.append(words.word(key.ids[w]));
        }
        const unsigned partition = out.size() == 1 ? 0 : phrasePartition(text, static_cast<unsigned>(out.size()));
        out[partition]->add(text, key.count);
    }
    keys = {};
    table.clear();
}

TallyMerge::TallyMerge(std::vector<std::unique_ptr<TallyReader>> readers)
    : m_readers(std::move(readers)), m_head(m_readers.size()), m_losers(m_readers.size(), 0)
{
    for (std::size_t i = 0; i < m_readers.size(); ++i)
        advance(i);
    if (!m_readers.empty())
        m_winner = play(1);
}

bool TallyMerge::before(std::size_t a, std::size_t b) const
{
    // Zeros after a short phrase leave its prefix at or below that of any phrase it begins,
    // so unequal prefixes order the phrases as their bytes do; string_view compares bytes as
    // unsigned values, a proper prefix first: phrase order.
    const Head& x = m_head[a];
    const Head& y = m_head[b];
    if (x.high != y.high)
        return x.high < y.high;
    if (x.low != y.low)
        return x.low < y.low;
    if (x.done || y.done)
        return !x.done && y.done;
    return m_readers[a]->phrase() < m_readers[b]->phrase();
}

// The reader's record changed: it plays again the matches on its way to the top.
void TallyMerge::replay(std::size_t reader)
{
    std::size_t winner = reader;
    for (std::size_t node = (m_readers.size() + reader) / 2; node >= 1; node /= 2)
        if (before(m_losers[node], winner))
            std::swap(m_losers[node], winner);
    m_winner = winner;
}

// The winner of the matches below node (leaves are readers at node readers + i); the losers
// stay at the inner nodes.
std::size_t TallyMerge::play(std::size_t node)
{
    const std::size_t n = m_readers.size();
    if (node >= n)
        return node - n;
    const std::size_t left = play(2 * node);
    if (2 * node + 1 >= 2 * n)
        return left;
    const std::size_t right = play(2 * node + 1);
    const bool leftWins = !before(right, left);
    m_losers[node] = leftWins ? right : left;
    return leftWins ? left : right;
}

void TallyMerge::advance(std::size_t reader)
{
    Head& head = m_head[reader];
    head.done = !m_readers[reader]->next();
    if (head.done) {
        head.high = head.low = ~std::uint64_t{0};
        return;
    }
    const std::string_view phrase = m_readers[reader]->phrase();
    unsigned char bytes[16] = {};
    std::memcpy(bytes, phrase.data(), std::min<std::size_t>(phrase.size(), 16));
    std::uint64_t high, low;
    std::memcpy(&high, bytes, 8);
    std::memcpy(&low, bytes + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
        high = __builtin_bswap64(high);
        low = __builtin_bswap64(low);
    }
    head.high = high;
    head.low = low;
}

bool TallyMerge::next()
{
    if (m_readers.empty() || m_head[m_winner].done)
        return false;
    m_phrase.assign(m_readers[m_winner]->phrase());
    const Head prefix = m_head[m_winner];
    m_count = 0;
    // Another file's record of the same phrase has the same prefix; most winners after the
    // first differ in it.
    do {
        m_count += m_readers[m_winner]->count();
        advance(m_winner);
        replay(m_winner);
    } while (m_head[m_winner].high == prefix.high && m_head[m_winner].low == prefix.low && !m_head[m_winner].done &&
             m_readers[m_winner]->phrase() == m_phrase);
    return true;
}

}  // namespace tallyweave::engine
