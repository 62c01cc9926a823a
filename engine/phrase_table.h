// Counts the phrases of one length by their word ids. One table per length and per thread;
// a thread owns the phrases whose hash falls in its partition, so tables are never merged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/phrase_hash.h"
#include "engine/tokenizer.h"
#include "engine/word_dict.h"

namespace tallyweave::engine {

// Calls visit(ids, count) for phrases of a table.
using PhraseVisitor = std::function<void(std::span<const WordId>, std::uint64_t)>;

class PhraseTable {
public:
    virtual ~PhraseTable() = default;
    // Counts, with weight `times`, every window of the table's length in one line of word
    // ids whose hash belongs to this partition.
    virtual void addLine(std::span<const WordId> line, std::uint32_t times) = 0;
    // The same for whole lines, each ended by kLineEnd.
    virtual void addLines(std::span<const WordId> lines, std::uint32_t times)
    {
        std::size_t start = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == kLineEnd) {
                addLine(lines.subspan(start, i - start), times);
                start = i + 1;
            }
        }
    }
    // Calls visit for every phrase counted at least minCount times, in no particular order.
    virtual void visit(std::uint64_t minCount, const PhraseVisitor& visit) const = 0;
    virtual std::size_t size() const = 0;
    // Forgets every phrase and gives its memory back.
    virtual void clear() = 0;
    // About how much memory the table holds.
    virtual std::size_t memoryBytes() const = 0;
    int length() const { return m_length; }

protected:
    PhraseTable(int length, unsigned partition, unsigned partitions)
        : m_length(length), m_partition(partition), m_partitions(partitions) {}
    bool owns(std::uint64_t mixed) const
    {
        return static_cast<unsigned>((static_cast<unsigned __int128>(mixed) * m_partitions) >> 64)
               == m_partition;
    }

    int m_length;
    unsigned m_partition;
    unsigned m_partitions;
};

// Short phrases keep their ids inside the hash table's slots: no pointer to chase.
template <int N>
class InlinePhraseTable final : public PhraseTable {
public:
    InlinePhraseTable(unsigned partition, unsigned partitions)
        : PhraseTable(N, partition, partitions) {}

    void addLine(std::span<const WordId> line, std::uint32_t times) override
    {
        if (line.size() < N)
            return;
        m_probes.resize(line.size());
        std::size_t taken = 0;
        for (std::size_t w = 0; w + N <= line.size(); ++w)
            take(line.data() + w, taken);
        countProbes(taken, times);
    }

    // Lines are short (a handful of words), so their windows are gathered first: the slots
    // can then be fetched well ahead of their use across line ends.
    void addLines(std::span<const WordId> lines, std::uint32_t times) override
    {
        m_probes.resize(lines.size());
        std::size_t taken = 0;
        std::size_t words = 0;  // since the last line end
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == kLineEnd) {
                words = 0;
                continue;
            }
            if (++words >= N)
                take(lines.data() + i + 1 - N, taken);
        }
        countProbes(taken, times);
    }

    void visit(std::uint64_t minCount, const PhraseVisitor& visit) const override
    {
        for (const auto& [key, low] : m_counts) {
            std::uint64_t count = low;
            if (!m_overflow.empty()) {
                const auto it = m_overflow.find(key);
                if (it != m_overflow.end())
                    count += it->second;
            }
            if (count >= minCount)
                visit(std::span<const WordId>(key.ids.data(), N), count);
        }
    }

    std::size_t size() const override { return m_counts.size(); }

    void clear() override
    {
        m_counts = {};
        m_overflow = {};
        m_probes = {};
    }

    std::size_t memoryBytes() const override
    {
        return m_counts.capacity() * (sizeof(typename decltype(m_counts)::slot_type) + 1) +
               m_probes.capacity() * sizeof(Probe) + m_overflow.capacity() * (sizeof(Key) + 9);
    }

private:
    struct Key {
        std::array<WordId, N> ids;
        bool operator==(const Key& other) const { return same(ids.data(), other.ids.data()); }
    };
    // A window of a line looked up with its hash already known.
    struct Probe {
        const WordId* ids;
        std::size_t hash;
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const Key& key) const { return mixHash(polyHash(key.ids.data(), N)); }
        std::size_t operator()(const Probe& probe) const { return probe.hash; }
    };
    struct KeyEq {
        using is_transparent = void;
        bool operator()(const Key& a, const Key& b) const { return a == b; }
        bool operator()(const Probe& p, const Key& k) const { return same(p.ids, k.ids.data()); }
        bool operator()(const Key& k, const Probe& p) const { return same(p.ids, k.ids.data()); }
    };

    // Keeps the window at ids as probe `taken` when its hash belongs to this partition
    // (without a branch: which partition a window falls in cannot be predicted).
    void take(const WordId* ids, std::size_t& taken)
    {
        const std::uint64_t hash = mixHash(polyHash(ids, N));
        m_probes[taken] = Probe{ids, hash};
        taken += owns(hash);
    }

    void countProbes(std::size_t n, std::uint32_t times)
    {
        // The table is far larger than the caches: ask for a window's slot a few windows
        // before it is counted.
        constexpr std::size_t kAhead = 8;
        for (std::size_t w = 0; w < std::min(kAhead, n); ++w)
            m_counts.prefetch(m_probes[w]);
        for (std::size_t w = 0; w < n; ++w) {
            if (w + kAhead < n)
                m_counts.prefetch(m_probes[w + kAhead]);
            const Probe& probe = m_probes[w];
            auto it = m_counts.lazy_emplace(probe, [&](const auto& construct) {
                construct(load(probe.ids), std::uint32_t{0});
            });
            // Counts are kept in 32 bits; the rare one that passes 2^32 keeps the rest aside.
            if (__builtin_add_overflow(it->second, times, &it->second)) [[unlikely]]
                m_overflow[it->first] += std::uint64_t{1} << 32;
        }
    }

    // An explicit loop: comparing a few ints with memcmp would become a call per probe.
    static bool same(const WordId* a, const WordId* b)
    {
        for (int i = 0; i < N; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    static Key load(const WordId* ids)
    {
        Key key;
        std::memcpy(key.ids.data(), ids, sizeof(key.ids));
        return key;
    }

    std::vector<Probe> m_probes;  // the windows being counted, with their hashes
    absl::flat_hash_map<Key, std::uint32_t, KeyHash, KeyEq> m_counts;
    absl::flat_hash_map<Key, std::uint64_t, KeyHash, KeyEq> m_overflow;  // multiples of 2^32
};

// Longer phrases keep their ids once in an arena; the hash rolls along the line, so a window
// costs the same whatever the length.
class ArenaPhraseTable final : public PhraseTable {
public:
    ArenaPhraseTable(int length, unsigned partition, unsigned partitions);
    ArenaPhraseTable(const ArenaPhraseTable&) = delete;
    ArenaPhraseTable& operator=(const ArenaPhraseTable&) = delete;

    void addLine(std::span<const WordId> line, std::uint32_t times) override;
    void visit(std::uint64_t minCount, const PhraseVisitor& visit) const override;
    std::size_t size() const override { return m_counts.size(); }
    void clear() override;
    std::size_t memoryBytes() const override;

private:
    struct Window {
        const WordId* ids;
        std::uint64_t hash;
    };
    struct Hash {
        using is_transparent = void;
        const ArenaPhraseTable* table;
        std::size_t operator()(std::uint32_t entry) const { return table->m_hashes[entry]; }
        std::size_t operator()(const Window& w) const { return w.hash; }
    };
    struct Eq {
        using is_transparent = void;
        const ArenaPhraseTable* table;
        bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b; }
        bool operator()(const Window& w, std::uint32_t entry) const { return table->matches(w, entry); }
        bool operator()(std::uint32_t entry, const Window& w) const { return table->matches(w, entry); }
    };

    bool matches(const Window& w, std::uint32_t entry) const
    {
        return m_hashes[entry] == w.hash
               && std::memcmp(m_ids.data() + std::size_t(entry) * m_length, w.ids,
                              sizeof(WordId) * m_length) == 0;
    }

    std::uint64_t m_topPower;  // kHashBase^(length-1), to roll the first id out
    std::vector<WordId> m_ids;
    std::vector<std::uint64_t> m_hashes;
    std::vector<std::uint64_t> m_counts;
    absl::flat_hash_set<std::uint32_t, Hash, Eq> m_index;
};

// Returns the table that suits the length: inline slots for short phrases, an arena beyond.
std::unique_ptr<PhraseTable> makePhraseTable(int length, unsigned partition, unsigned partitions);

}  // namespace tallyweave::engine
