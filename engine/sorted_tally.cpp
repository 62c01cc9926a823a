#include "engine/sorted_tally.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <tuple>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/on_threads.h"
#include "engine/run_control.h"
#include "engine/step_sort.h"

namespace tallyweave::engine {

namespace {

// A word position with two of the words that follow it as one number (a word as id + 1, 0
// past the line's end), so that most positions are told apart without looking further. Packed
// to 12 bytes: there is one for every word sorted.
struct __attribute__((packed, aligned(4))) Item {
    std::uint64_t key;
    std::uint32_t pos;
};
static_assert(sizeof(Item) == kSortBytesPerWord);

struct UnmapItems {
    std::size_t bytes = 0;
    void operator()(Item* items) const { ::munmap(items, bytes); }
};

// A fixed number of items, not initialised when made, in pages of their own: those of items
// no longer needed can be given back while the later ones are still in use.
class Items {
public:
    Items() = default;
    explicit Items(std::size_t size) : m_size(size)
    {
        if (size == 0)
            return;
        void* pages = ::mmap(nullptr, size * sizeof(Item), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        m_items = Pages(static_cast<Item*>(pages), UnmapItems{size * sizeof(Item)});
    }

    Item* begin() const { return m_items.get(); }
    Item* end() const { return m_items.get() + m_size; }
    std::size_t size() const { return m_size; }
    Item& operator[](std::size_t i) const { return m_items.get()[i]; }

    // Gives back the whole pages that hold only items before `end`, which are not read again.
    void releaseBefore(std::size_t end)
    {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t upTo = end * sizeof(Item) / page * page;
        if (upTo > m_released + (16u << 20)) {
            ::madvise(reinterpret_cast<char*>(m_items.get()) + m_released, upTo - m_released, MADV_DONTNEED);
            m_released = upTo;
        }
    }

private:
    using Pages = std::unique_ptr<Item, UnmapItems>;

    Pages m_items;
    std::size_t m_size = 0;
    std::size_t m_released = 0;  // bytes at the start given back
};

class SortedCounter {
public:
    SortedCounter(std::span<const WordId> tokens, std::span<const std::pair<int, std::uint32_t>> lengths,
                  std::uint64_t minCount)
        : m_tokens(tokens), m_lengths(lengths), m_minCount(minCount),
          m_shortest(static_cast<std::uint32_t>(lengths.front().first)),
          m_longest(static_cast<std::uint32_t>(lengths.back().first))
    {
    }

    // Every position with at least the shortest length of words left in its line, as a sort
    // item, in the share of the thread its first word falls to. The shares are ranges of first
    // words with about as many positions each. Each thread goes through one slice of the text
    // twice: first to count the positions of each group of first words, so that every share
    // is made once at its size (growing one would hold up to three times as much while it is
    // copied); then to put them in. `windows` gets the number of windows of every length,
    // repeated or not.
    std::vector<Items> positions(unsigned threads, std::uint64_t& windows) const
    {
        // Words fall into groups of neighbouring ids, at most kGroups of them.
        std::vector<WordId> sliceMost(threads, 0);
        onThreads(threads, [&](unsigned t) {
            WordId most = 0;
            for (std::size_t i = m_tokens.size() * t / threads; i < m_tokens.size() * (t + 1) / threads; ++i)
                if (m_tokens[i] != kLineEnd)
                    most = std::max(most, m_tokens[i]);
            sliceMost[t] = most;
        });
        const WordId most = *std::max_element(sliceMost.begin(), sliceMost.end());
        unsigned shift = 0;
        while ((std::uint64_t(most) >> shift) >= kGroups)
            ++shift;
        const std::size_t groups = (std::size_t(most) >> shift) + 1;
        std::vector<std::vector<std::uint32_t>> inGroup(threads);
        std::vector<std::uint64_t> sliceWindows(threads, 0);
        // How many lengths fit where `left` words are left in the line.
        std::vector<std::uint64_t> fitting(m_longest + 1, 0);
        for (const auto& [length, weight] : m_lengths)
            for (std::uint32_t left = static_cast<std::uint32_t>(length); left <= m_longest; ++left)
                ++fitting[left];
        onThreads(threads, [&](unsigned t) {
            std::vector<std::uint32_t> counted(groups, 0);
            std::uint64_t all = 0;
            stopPoint();
            forPositions(t, threads, [&](std::size_t p, std::size_t left) {
                ++counted[m_tokens[p] >> shift];
                all += fitting[std::min<std::size_t>(left, m_longest)];
            });
            inGroup[t] = std::move(counted);
            sliceWindows[t] = all;
        });
        windows = 0;
        for (const std::uint64_t w : sliceWindows)
            windows += w;
        // Each group goes to the share its first position falls in when all are lined up.
        std::uint64_t total = 0;
        for (std::size_t g = 0; g < groups; ++g)
            for (unsigned t = 0; t < threads; ++t)
                total += inGroup[t][g];
        std::vector<unsigned> shareOf(groups);
        std::vector<std::vector<std::size_t>> given(threads, std::vector<std::size_t>(threads, 0));
        std::uint64_t before = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            shareOf[g] = total ? static_cast<unsigned>(before * threads / total) : 0;
            for (unsigned t = 0; t < threads; ++t) {
                given[t][shareOf[g]] += inGroup[t][g];
                before += inGroup[t][g];
            }
        }
        inGroup = {};
        std::vector<Items> items(threads);
        // at[t][share]: where slice t puts its next position of that share.
        std::vector<std::vector<std::size_t>> at(threads, std::vector<std::size_t>(threads, 0));
        for (unsigned share = 0; share < threads; ++share) {
            std::size_t size = 0;
            for (unsigned t = 0; t < threads; ++t) {
                at[t][share] = size;
                size += given[t][share];
            }
            // Left uninitialised: the threads that fill it are the first to touch its pages.
            items[share] = Items(size);
        }
        onThreads(threads, [&](unsigned t) {
            std::vector<Item*> next(threads);
            for (unsigned share = 0; share < threads; ++share)
                next[share] = items[share].begin() + at[t][share];
            stopPoint();
            forPositions(t, threads, [&](std::size_t p, std::size_t) {
                *next[shareOf[m_tokens[p] >> shift]]++ = {keyAt(static_cast<std::uint32_t>(p), 0),
                                                          static_cast<std::uint32_t>(p)};
            });
        });
        return items;
    }

    // Sorts by the first two words, then each run of equal keys by the next two, and so on up
    // to the longest length or the end of the line.
    void sortAll(Items& items) const
    {
        auto byKey = [](const Item& a, const Item& b) { return a.key < b.key; };
        stepSort(items.begin(), items.end(), byKey);
        std::vector<std::tuple<std::size_t, std::size_t, std::uint32_t>> runs{{0, items.size(), 0}};
        while (!runs.empty()) {
            const auto [begin, end, depth] = runs.back();
            runs.pop_back();
            const std::uint32_t deeper = depth + 2;
            std::size_t told = begin;  // the run hears of the items passed, 64K or more at a time
            for (std::size_t i = begin; i < end;) {
                std::size_t j = i + 1;
                while (j < end && items[j].key == items[i].key)
                    ++j;
                // Equal keys whose second word is still inside the line may differ further on.
                if (j - i >= 2 && (items[i].key & 0xFFFFFFFFu) != 0 && deeper < m_longest) {
                    if (i - told >= kSortStep) {
                        stepDone(i - told);
                        told = i;
                    }
                    for (std::size_t k = i; k < j; ++k) {
                        if (k + kAhead < j)
                            prefetchWords(items[k + kAhead].pos + deeper, 2);
                        items[k].key = keyAt(items[k].pos, deeper);
                    }
                    // Most runs are short: they are sorted without a word to the run.
                    if (j - i > kSortStep)
                        stepSort(items.begin() + static_cast<std::ptrdiff_t>(i),
                                 items.begin() + static_cast<std::ptrdiff_t>(j), byKey);
                    else
                        std::sort(items.begin() + static_cast<std::ptrdiff_t>(i),
                                  items.begin() + static_cast<std::ptrdiff_t>(j), byKey);
                    runs.emplace_back(i, j, deeper);
                }
                i = j;
            }
        }
    }

    // Runs of neighbours that share at least n words are the occurrences of one phrase of
    // length n.
    template <typename Emit>
    std::uint64_t scan(Items& items, Emit&& emit) const
    {
        std::vector<std::size_t> start(m_lengths.size(), 0);
        std::uint64_t repeats = 0;
        std::array<SortedPhrase, 256> found;
        std::size_t filled = 0;
        auto close = [&](std::size_t k, std::size_t end) {
            const std::size_t size = end - start[k];
            if (size >= 2)
                repeats += size - 1;
            const auto n = static_cast<std::uint32_t>(m_lengths[k].first);
            const std::uint64_t count = std::uint64_t(size) * m_lengths[k].second;
            if (size > 0 && count >= m_minCount) {
                const std::uint32_t pos = items[start[k]].pos;
                if (size >= 2 || hasWords(pos, n)) {
                    found[filled++] = {m_tokens.data() + pos, n, count};
                    if (filled == found.size()) {
                        emit(std::span<const SortedPhrase>(found.data(), filled));
                        filled = 0;
                    }
                }
            }
            start[k] = end;
        };
        for (std::size_t i = 1; i <= items.size(); ++i) {
            // The items before the first that an open phrase still starts at are done with:
            // their memory goes back while the phrases found grow.
            if ((i & 0xFFFF) == 0) {
                items.releaseBefore(*std::min_element(start.begin(), start.end()));
                stepDone(0x10000);
            }
            if (i + kAhead < items.size())
                prefetchWords(items[i + kAhead].pos, m_longest);
            const std::uint32_t shared = i < items.size() ? common(items[i - 1].pos, items[i].pos, m_longest) : 0;
            for (std::size_t k = m_lengths.size(); k-- > 0 && static_cast<std::uint32_t>(m_lengths[k].first) > shared;)
                close(k, i);
        }
        if (filled > 0)
            emit(std::span<const SortedPhrase>(found.data(), filled));
        return repeats;
    }

private:
    std::uint64_t word(std::size_t at) const
    {
        return at < m_tokens.size() && m_tokens[at] != kLineEnd ? std::uint64_t(m_tokens[at]) + 1 : 0;
    }

    std::uint64_t keyAt(std::uint32_t pos, std::uint32_t depth) const
    {
        const std::uint64_t first = word(std::size_t(pos) + depth);
        return first == 0 ? 0 : (first << 32) | word(std::size_t(pos) + depth + 1);
    }

    // Calls visit(p, left) for each position p of slice t of `threads`: a position with at
    // least the shortest length of words left in its line (`left` of them).
    template <typename Visit>
    void forPositions(unsigned t, unsigned threads, Visit&& visit) const
    {
        const std::size_t size = m_tokens.size();
        const std::size_t from = size * t / threads, to = size * (t + 1) / threads;
        std::size_t lineEnd = from;  // the first line end (or the end) at or after p
        for (std::size_t p = from; p < to; ++p) {
            if (p == from || lineEnd < p) {
                lineEnd = p;
                while (lineEnd < size && m_tokens[lineEnd] != kLineEnd)
                    ++lineEnd;
            }
            if (p + m_shortest > lineEnd)
                continue;
            visit(p, lineEnd - p);
        }
    }

    // Groups of first words counted to share the positions out.
    static constexpr std::uint64_t kGroups = 1 << 16;

    // Sorted positions point all over the text: the words of the positions this far ahead are
    // fetched into the cache while those before them are compared.
    static constexpr std::size_t kAhead = 16;

    // Inlined always: GCC takes a function that only prefetches for one without effects and
    // drops the calls to it.
    [[gnu::always_inline]] void prefetchWords(std::size_t at, std::uint32_t words) const
    {
        if (at < m_tokens.size()) {
            __builtin_prefetch(m_tokens.data() + at);
            __builtin_prefetch(m_tokens.data() + std::min(m_tokens.size() - 1, at + words - 1));
        }
    }

    // Words the phrases at a and b have in common, at most `limit`.
    std::uint32_t common(std::uint32_t a, std::uint32_t b, std::uint32_t limit) const
    {
        std::uint32_t d = 0;
        while (d < limit && word(std::size_t(a) + d) != 0 && word(std::size_t(a) + d) == word(std::size_t(b) + d))
            ++d;
        return d;
    }

    // Whether the n words from pos are all in its line.
    bool hasWords(std::uint32_t pos, std::uint32_t n) const
    {
        for (std::uint32_t d = 0; d < n; ++d)
            if (word(std::size_t(pos) + d) == 0)
                return false;
        return true;
    }

    std::span<const WordId> m_tokens;
    std::span<const std::pair<int, std::uint32_t>> m_lengths;
    std::uint64_t m_minCount;
    std::uint32_t m_shortest;
    std::uint32_t m_longest;
};

}  // namespace

void countSortedInto(std::span<const WordId> tokens, std::span<const std::pair<int, std::uint32_t>> lengths,
                     std::uint64_t minCount, unsigned threads, const SortedPhraseSink& emit, std::uint64_t* distinct)
{
    threads = std::max(1u, threads);
    if (distinct)
        *distinct = 0;
    if (lengths.empty() || tokens.empty())
        return;
    const SortedCounter counter(tokens, lengths, minCount);
    std::uint64_t windows = 0;
    std::vector<Items> items = counter.positions(threads, windows);
    // The work ahead: the sorts (about n log n each, and about half as much again for the
    // runs of equal first words sorted further) and the positions scanned.
    std::uint64_t work = 0;
    for (const Items& share : items)
        work += stepSortWork(share.size()) * 3 / 2 + share.size();
    stepTotal(work);
    // Each thread sorts and counts the positions whose first word falls to it.
    std::vector<std::uint64_t> repeats(threads, 0);
    onThreads(threads, [&](unsigned t) {
        counter.sortAll(items[t]);
        auto found = [&](std::span<const SortedPhrase> phrases) { emit(t, phrases); };
        repeats[t] = counter.scan(items[t], found);
        items[t] = {};
    });
    if (distinct) {
        *distinct = windows;
        for (const std::uint64_t r : repeats)
            *distinct -= r;
    }
}

std::vector<RepeatedPhrases> countSorted(std::span<const WordId> tokens,
                                         std::span<const std::pair<int, std::uint32_t>> lengths,
                                         std::uint64_t minCount, unsigned threads, std::uint64_t* distinct)
{
    std::vector<RepeatedPhrases> parts(std::max(1u, threads));
    countSortedInto(tokens, lengths, minCount, threads,
                    [&](unsigned t, std::span<const SortedPhrase> phrases) {
                        for (const SortedPhrase& phrase : phrases)
                            parts[t].add(phrase.words, phrase.size, phrase.count);
                    },
                    distinct);
    return parts;
}

}  // namespace tallyweave::engine
