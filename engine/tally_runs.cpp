#include "engine/tally_runs.h"

#include <algorithm>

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
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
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
    for (const Key& key : keys) {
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

TallyMerge::TallyMerge(std::vector<std::unique_ptr<TallyReader>> readers) : m_readers(std::move(readers))
{
    for (std::size_t i = 0; i < m_readers.size(); ++i)
        if (m_readers[i]->next())
            m_heap.push_back(i);
    for (std::size_t i = m_heap.size() / 2; i-- > 0;)
        siftDown(i);
}

bool TallyMerge::before(std::size_t a, std::size_t b) const
{
    // string_view compares bytes as unsigned values, a proper prefix first: phrase order.
    return m_readers[m_heap[a]]->phrase() < m_readers[m_heap[b]]->phrase();
}

void TallyMerge::siftDown(std::size_t at)
{
    for (;;) {
        const std::size_t left = 2 * at + 1;
        if (left >= m_heap.size())
            return;
        std::size_t least = left;
        if (left + 1 < m_heap.size() && before(left + 1, left))
            least = left + 1;
        if (!before(least, at))
            return;
        std::swap(m_heap[at], m_heap[least]);
        at = least;
    }
}

bool TallyMerge::next()
{
    if (m_heap.empty())
        return false;
    m_phrase.assign(m_readers[m_heap[0]]->phrase());
    m_count = 0;
    while (!m_heap.empty() && m_readers[m_heap[0]]->phrase() == m_phrase) {
        TallyReader& top = *m_readers[m_heap[0]];
        m_count += top.count();
        if (!top.next()) {
            m_heap[0] = m_heap.back();
            m_heap.pop_back();
        }
        if (!m_heap.empty())
            siftDown(0);
    }
    return true;
}

}  // namespace tallyweave::engine
