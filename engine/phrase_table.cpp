/*
 * Hashes each window of a line with a rolling polynomial. Each new phrase becomes an entry number
 * whose ids, hash and count sit in parallel vectors; the index set reaches those vectors through
 * the table pointer held by Hash and Eq.
 */
#include "engine/phrase_table.h"

#include <memory>

namespace tallyweave::engine {

ArenaPhraseTable::ArenaPhraseTable(int length, unsigned partition, unsigned partitions)
    : PhraseTable(length, partition, partitions),
      m_topPower(basePower(length - 1)),
      m_index(0, Hash{this}, Eq{this})
{
}

void ArenaPhraseTable::addLine(std::span<const WordId> line, std::uint32_t times)
{
    const auto n = static_cast<std::size_t>(m_length);
    if (line.size() < n)
        return;
    std::uint64_t poly = polyHash(line.data(), m_length);
    for (std::size_t w = 0;; ++w) {
        const std::uint64_t mixed = mixHash(poly);
        if (owns(mixed)) {
            const Window window{line.data() + w, mixed};
            // A window seen for the first time becomes the next entry. Its ids go onto the arena
            // and its hash and a zero count go alongside; the set keeps only the entry number.
            auto it = m_index.lazy_emplace(window, [&](const auto& construct) {
                const auto entry = static_cast<std::uint32_t>(m_counts.size());
                m_ids.insert(m_ids.end(), window.ids, window.ids + n);
                m_hashes.push_back(mixed);
                m_counts.push_back(0);
                construct(entry);
            });
            m_counts[*it] += times;
        }
        // The window at w is the last one when it ends at the line's end, that is, when w = size -
        // n.
        if (w + n >= line.size())
            break;
        // For ids a, b, c, d and length 3, a·B² + b·B + c becomes (poly − a·B²)·B + d = b·B² + c·B
        // + d, all modulo 2^64.
        poly = (poly - line[w] * m_topPower) * kHashBase + line[w + n];
    }
}

void ArenaPhraseTable::visit(std::uint64_t minCount, const PhraseVisitor& visit) const
{
    for (std::size_t e = 0; e < m_counts.size(); ++e)
        if (m_counts[e] >= minCount)
            visit(std::span<const WordId>(m_ids.data() + e * m_length, m_length), m_counts[e]);
}

void ArenaPhraseTable::clear()
{
    m_ids = {};
    m_hashes = {};
    m_counts = {};
    // Assigning fresh containers gives their memory back. The index gets this table's pointer
    // again for its Hash and Eq.
    m_index = decltype(m_index)(0, Hash{this}, Eq{this});
}

std::size_t ArenaPhraseTable::memoryBytes() const
{
    // Each index slot costs a 32-bit entry number and one control byte.
    return m_ids.capacity() * sizeof(WordId) + m_hashes.capacity() * sizeof(std::uint64_t) +
           m_counts.capacity() * sizeof(std::uint64_t) + m_index.capacity() * (sizeof(std::uint32_t) + 1);
}

std::unique_ptr<PhraseTable> makePhraseTable(int length, unsigned partition, unsigned partitions)
{
    // Lengths 1 to 6 get inline tables, and every other length goes to the arena table.
    switch (length) {
    case 1: return std::make_unique<InlinePhraseTable<1>>(partition, partitions);
    case 2: return std::make_unique<InlinePhraseTable<2>>(partition, partitions);
    case 3: return std::make_unique<InlinePhraseTable<3>>(partition, partitions);
    case 4: return std::make_unique<InlinePhraseTable<4>>(partition, partitions);
    case 5: return std::make_unique<InlinePhraseTable<5>>(partition, partitions);
    case 6: return std::make_unique<InlinePhraseTable<6>>(partition, partitions);
    default: return std::make_unique<ArenaPhraseTable>(length, partition, partitions);
    }
}

}  // namespace tallyweave::engine
