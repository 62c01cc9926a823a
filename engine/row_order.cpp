#include "engine/row_order.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/on_threads.h"
#include "engine/run_control.h"
#include "engine/step_sort.h"

namespace tallyweave::engine {

namespace {

// Phrases are compared as sequences of tokens: a word followed by the space that joins it to
// the next word ("inner"), or a phrase's last word alone. Two different tokens are never a
// space apart: a word holds no space, so where one token is a proper prefix of another it is
// the shorter phrase's last word, and that phrase is a prefix of the other. Comparing the
// tokens' ranks in byte order is therefore exactly comparing the phrases' bytes, whatever
// bytes (control characters included) the words hold.
struct Token {
    WordId id;
    bool inner;
};

bool tokenBefore(const Token& x, const Token& y, const WordDict& words)
{
    const std::string_view a = words.word(x.id), b = words.word(y.id);
    const std::size_t common = std::min(a.size(), b.size());
    const int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
    if (c != 0)
        return c < 0;
    // The byte after the common part: the word's own, else the joining space, else none.
    auto after = [common](std::string_view word, bool inner) -> int {
        if (word.size() > common)
            return static_cast<unsigned char>(word[common]);
        return inner ? ' ' : -1;
    };
    return after(a, x.inner) < after(b, y.inner);
}

// A token with its first eight bytes as a big-endian number, zeros past its end: when two
// prefixes differ, they order the tokens as their bytes do, and only equal ones need the words.
struct PrefixedToken {
    std::uint64_t prefix;
    Token token;
};

PrefixedToken prefixed(const Token& token, const WordDict& words)
{
    const std::string_view word = words.word(token.id);
    unsigned char bytes[8] = {};
    const std::size_t n = std::min<std::size_t>(word.size(), 8);
    std::memcpy(bytes, word.data(), n);
    if (token.inner && n < 8)
        bytes[n] = ' ';
    std::uint64_t prefix = 0;
    for (unsigned char byte : bytes)
        prefix = (prefix << 8) | byte;
    return {prefix, token};
}

// A phrase's place in the order, cheap to compare: its count, then the ranks of its first four
// tokens (0 past its end). Longer phrases that tie on these compare their further tokens.
struct SortKey {
    std::uint64_t count;
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t part : 31;
    std::uint32_t longer : 1;  // more tokens than the key holds: all its ranks are kept apart
    std::uint32_t index;
};

constexpr std::uint32_t kKeyTokens = 4;

// Leaves plain items uninitialised when a vector grows, so that the threads filling a large
// buffer are the first to touch its pages, each its own share.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    static_assert(std::is_trivially_default_constructible_v<T>);
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using Buffer = std::vector<T, UninitialisedAllocator<T>>;

// Merges the sorted runs a and b into out (a's items first among equals) on `threads` threads:
// each writes one share of out, having found by binary search how much of a and of b goes
// before that share.
template <typename T, typename Less>
void parallelMerge(std::span<const T> a, std::span<const T> b, T* out, unsigned threads, Less less)
{
    const std::size_t total = a.size() + b.size();
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(total / 65536 + 1)));
    // How many of a's items are among the first k of the merged run.
    auto fromA = [&](std::size_t k) {
        std::size_t lo = k > b.size() ? k - b.size() : 0, hi = std::min(k, a.size());
        while (lo < hi) {
            const std::size_t i = lo + (hi - lo) / 2;
            if (!less(b[k - i - 1], a[i]))
                lo = i + 1;
            else
                hi = i;
        }
        return lo;
    };
    onThreads(threads, [&](unsigned t) {
        const std::size_t k0 = total * t / threads, k1 = total * (t + 1) / threads;
        const std::size_t i0 = fromA(k0), i1 = fromA(k1);
        std::merge(a.begin() + static_cast<std::ptrdiff_t>(i0), a.begin() + static_cast<std::ptrdiff_t>(i1),
                   b.begin() + static_cast<std::ptrdiff_t>(k0 - i0), b.begin() + static_cast<std::ptrdiff_t>(k1 - i1),
                   out + k0, less);
    });
}

// Merges the sorted shares items[bounds[s], bounds[s + 1]) into one sorted whole.
template <typename T, typename Less>
void mergeShares(Buffer<T>& items, const std::vector<std::size_t>& bounds, unsigned threads, Less less)
{
    if (bounds.size() <= 2)
        return;
    Buffer<T> merged(items.size());
    for (std::size_t s = 1; s + 1 < bounds.size(); ++s) {
        const std::span<const T> all(items);
        parallelMerge(all.first(bounds[s]), all.subspan(bounds[s], bounds[s + 1] - bounds[s]), merged.data(),
                      threads, less);
        std::copy(items.begin() + static_cast<std::ptrdiff_t>(bounds[s + 1]), items.end(),
                  merged.begin() + static_cast<std::ptrdiff_t>(bounds[s + 1]));
        items.swap(merged);
    }
}

// Sorts a vector on `threads` threads: each sorts a share, then the shares are merged.
template <typename T, typename Less>
void parallelSort(Buffer<T>& items, unsigned threads, Less less)
{
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(items.size() / 4096 + 1)));
    std::vector<std::size_t> bounds(threads + 1);
    for (unsigned t = 0; t <= threads; ++t)
        bounds[t] = items.size() * t / threads;
    onThreads(threads, [&](unsigned t) {
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[t]),
                  items.begin() + static_cast<std::ptrdiff_t>(bounds[t + 1]), less);
    });
    mergeShares(items, bounds, threads, less);
}

// The texts of the tokens in rank order, packed: rank r (from 1) is text(r).
class TokenTexts {
public:
    TokenTexts(const std::vector<Token>& ranked, const WordDict& words)
    {
        m_offsets.reserve(ranked.size() + 2);
        m_offsets.push_back(0);
        m_offsets.push_back(0);  // rank 0: no token
        std::size_t bytes = 0;
        for (const Token& token : ranked) {
            bytes += words.word(token.id).size() + token.inner;
            m_offsets.push_back(bytes);
        }
        m_bytes = std::make_unique<char[]>(std::max<std::size_t>(bytes, 1));
        char* out = m_bytes.get();
        for (const Token& token : ranked) {
            const std::string_view word = words.word(token.id);
            if (!word.empty())
                std::memcpy(out, word.data(), word.size());
            out += word.size();
            if (token.inner)
                *out++ = ' ';
        }
    }
    std::size_t size(std::uint32_t rank) const { return m_offsets[rank + 1] - m_offsets[rank]; }
    // Asks for where a token's text lies, then for the text itself, to be brought into the
    // cache ahead of use.
    void prefetchPlace(std::uint32_t rank) const { __builtin_prefetch(&m_offsets[rank]); }
    void prefetchText(std::uint32_t rank) const { __builtin_prefetch(m_bytes.get() + m_offsets[rank]); }
    void append(std::uint32_t rank, std::string& out) const
    {
        out.append(m_bytes.get() + m_offsets[rank], m_offsets[rank + 1] - m_offsets[rank]);
    }
    char* copy(std::uint32_t rank, char* out) const
    {
        const std::size_t n = size(rank);
        std::memcpy(out, m_bytes.get() + m_offsets[rank], n);
        return out + n;
    }

private:
    std::vector<std::size_t> m_offsets;
    std::unique_ptr<char[]> m_bytes;
};

// Sorts the tokens into phrase order and returns each one's rank (from 1) at
// rankOf[2 * id + inner].
std::vector<std::uint32_t> rankTokens(std::vector<Token>& ranked, const WordDict& words, unsigned threads)
{
    {
        Buffer<PrefixedToken> sorted(ranked.size());
        onThreads(threads, [&](unsigned t) {
            for (std::size_t i = ranked.size() * t / threads; i < ranked.size() * (t + 1) / threads; ++i)
                sorted[i] = prefixed(ranked[i], words);
        });
        parallelSort(sorted, threads, [&words](const PrefixedToken& x, const PrefixedToken& y) {
            if (x.prefix != y.prefix)
                return x.prefix < y.prefix;
            return tokenBefore(x.token, y.token, words);
        });
        onThreads(threads, [&](unsigned t) {
            for (std::size_t i = ranked.size() * t / threads; i < ranked.size() * (t + 1) / threads; ++i)
                ranked[i] = sorted[i].token;
        });
    }
    std::vector<std::uint32_t> rankOf(2 * words.idLimit(), 0);
    onThreads(threads, [&](unsigned t) {
        for (std::size_t r = ranked.size() * t / threads; r < ranked.size() * (t + 1) / threads; ++r)
            rankOf[2 * std::size_t(ranked[r].id) + ranked[r].inner] = static_cast<std::uint32_t>(r + 1);
    });
    return rankOf;
}

}  // namespace

std::vector<std::uint32_t> rankWords(const WordDict& words, unsigned threads)
{
    threads = std::max(1u, threads);
    std::vector<Token> ranked;
    for (WordId id = 0; id < words.idLimit(); ++id) {
        if (words.has(id)) {
            ranked.push_back({id, false});
            ranked.push_back({id, true});
        }
    }
    return rankTokens(ranked, words, threads);
}

namespace {

// Puts the rows in table order; gives them to emit one at a time where it is given (and
// returns no rows), else returns them.
PhraseRows orderOrEmit(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads,
                       const RowEmit* emit)
{
    threads = std::max(1u, threads);
    const unsigned partThreads = std::min<unsigned>(threads, static_cast<unsigned>(parts.size()));

    // Which words the repeated phrases use, as inner and as last words.
    constexpr unsigned char kAsInner = 1, kAsLast = 2;
    std::vector<unsigned char> use(words.idLimit(), 0);
    std::uint32_t longest = 0;
    for (const RepeatedPhrases& part : parts) {
        for (const auto& phrase : part.phrases) {
            const WordId* ids = part.ids.data() + phrase.offset;
            for (std::uint32_t w = 0; w + 1 < phrase.words; ++w)
                use[ids[w]] |= kAsInner;
            use[ids[phrase.words - 1]] |= kAsLast;
            longest = std::max(longest, phrase.words);
        }
    }
    std::vector<Token> ranked;
    for (WordId id = 0; id < use.size(); ++id) {
        if (use[id] & kAsLast)
            ranked.push_back({id, false});
        if (use[id] & kAsInner)
            ranked.push_back({id, true});
    }
    use = {};
    std::vector<std::uint32_t> rankOf = rankTokens(ranked, words, threads);
    const TokenTexts texts(ranked, words);
    ranked = {};

    // The sort keys hold the ranks of a phrase's first four tokens; longer phrases keep all
    // their ranks, laid out like their ids.
    const bool keysDecide = longest <= kKeyTokens;
    std::vector<std::vector<std::uint32_t>> ranks(keysDecide ? 0 : parts.size());
    // Each partition's keys take one share of a single vector.
    std::vector<std::size_t> bounds(parts.size() + 1, 0);
    for (std::size_t p = 0; p < parts.size(); ++p)
        bounds[p + 1] = bounds[p] + parts[p].phrases.size();
    Buffer<SortKey> order(bounds.back());
    onThreads(partThreads, [&](unsigned t) {
        for (std::size_t p = t; p < parts.size(); p += partThreads) {
            const RepeatedPhrases& part = parts[p];
            if (!keysDecide)
                ranks[p].resize(part.ids.size());
            for (std::uint32_t i = 0; i < part.phrases.size(); ++i) {
                const auto& phrase = part.phrases[i];
                const WordId* ids = part.ids.data() + phrase.offset;
                std::uint32_t first[kKeyTokens] = {};
                for (std::uint32_t w = 0; w < phrase.words; ++w) {
                    const std::uint32_t r = rankOf[2 * std::size_t(ids[w]) + (w + 1 < phrase.words)];
                    if (w < kKeyTokens)
                        first[w] = r;
                    if (!keysDecide)
                        ranks[p][phrase.offset + w] = r;
                }
                order[bounds[p] + i] = {phrase.count, (std::uint64_t(first[0]) << 32) | first[1],
                                        (std::uint64_t(first[2]) << 32) | first[3], static_cast<std::uint32_t>(p),
                                        phrase.words > kKeyTokens, i};
            }
        }
    });
    rankOf = {};

    // The work ahead: the sorts (about n log n) and the rows written.
    stepTotal(stepSortWork(order.size()) + order.size());
    auto before = [&](const SortKey& x, const SortKey& y) {
        if (x.count != y.count)
            return x.count < y.count;
        if (x.hi != y.hi)
            return x.hi < y.hi;
        if (x.lo != y.lo)
            return x.lo < y.lo;
        if (!x.longer || !y.longer)
            return x.longer < y.longer;
        const auto& px = parts[x.part].phrases[x.index];
        const auto& py = parts[y.part].phrases[y.index];
        return std::lexicographical_compare(
            ranks[x.part].begin() + static_cast<std::ptrdiff_t>(px.offset + std::min(px.words, kKeyTokens)),
            ranks[x.part].begin() + static_cast<std::ptrdiff_t>(px.offset + px.words),
            ranks[y.part].begin() + static_cast<std::ptrdiff_t>(py.offset + std::min(py.words, kKeyTokens)),
            ranks[y.part].begin() + static_cast<std::ptrdiff_t>(py.offset + py.words));
    };
    onThreads(partThreads, [&](unsigned t) {
        for (std::size_t p = t; p < parts.size(); p += partThreads)
            stepSort(order.begin() + static_cast<std::ptrdiff_t>(bounds[p]),
                     order.begin() + static_cast<std::ptrdiff_t>(bounds[p + 1]), before);
    });
    // Partitions hold disjoint phrases, so merging their sorted keys gives one total order.
    // Rows given out one at a time take them in that order as they go, without a second
    // buffer of keys.
    if (!emit)
        mergeShares(order, bounds, threads, before);

    // Write the texts in table order, each thread a contiguous share into a block of its own.
    auto phraseRanks = [&](const SortKey& key, std::uint32_t (&unpacked)[kKeyTokens]) {
        if (!key.longer) {
            unpacked[0] = static_cast<std::uint32_t>(key.hi >> 32);
            unpacked[1] = static_cast<std::uint32_t>(key.hi);
            unpacked[2] = static_cast<std::uint32_t>(key.lo >> 32);
            unpacked[3] = static_cast<std::uint32_t>(key.lo);
            const auto n = static_cast<std::size_t>(std::find(unpacked, unpacked + kKeyTokens, 0u) - unpacked);
            return std::span<const std::uint32_t>(unpacked, n);
        }
        const auto& phrase = parts[key.part].phrases[key.index];
        return std::span<const std::uint32_t>(ranks[key.part].data() + phrase.offset, phrase.words);
    };
    // Calls write(i) for each row i from first to last, row keyAt(i), having asked ahead for
    // what the texts of the rows a little further on need: the tokens' texts are spread over
    // memory, and a long phrase's ranks too. First a long phrase's place, then its ranks,
    // then where its tokens' texts lie, then the texts themselves.
    auto writeAhead = [&](std::size_t first, std::size_t last, auto keyAt, auto write) {
        constexpr std::size_t kPhrase = 24, kRanks = 16, kPlaces = 8, kTexts = 4;
        std::uint32_t unpacked[kKeyTokens];
        for (std::size_t i = first; i < last; ++i) {
            if (i + kPhrase < last) {
                const SortKey& key = keyAt(i + kPhrase);
                if (key.longer)
                    __builtin_prefetch(&parts[key.part].phrases[key.index]);
            }
            if (i + kRanks < last) {
                const SortKey& key = keyAt(i + kRanks);
                if (key.longer)
                    __builtin_prefetch(ranks[key.part].data() + parts[key.part].phrases[key.index].offset);
            }
            if (i + kPlaces < last)
                for (const std::uint32_t r : phraseRanks(keyAt(i + kPlaces), unpacked))
                    texts.prefetchPlace(r);
            if (i + kTexts < last)
                for (const std::uint32_t r : phraseRanks(keyAt(i + kTexts), unpacked))
                    texts.prefetchText(r);
            write(i);
        }
    };
    if (emit) {
        // A chunk of rows at a time: its keys taken in order from the partitions' sorted
        // shares, its texts written, then its rows given out. With more than one thread the
        // next chunk is made while the rows of this one are given out, which the receiver
        // does alone; with one, each chunk is made and then given out.
        constexpr std::size_t kChunk = 1 << 16;
        // Each writer's rows of a chunk: their texts one after another, and where each ends.
        struct Share {
            std::string text;
            std::vector<std::size_t> ends;
            std::vector<std::uint32_t> wordCounts;
        };
        struct Chunk {
            std::vector<const SortKey*> keys;
            std::vector<Share> shares;
        };
        std::vector<std::size_t> at(bounds.begin(), bounds.end() - 1);
        auto fill = [&](Chunk& chunk, unsigned threads) {
            chunk.keys.clear();
            while (chunk.keys.size() < kChunk) {
                std::size_t best = parts.size();
                for (std::size_t p = 0; p < parts.size(); ++p)
                    if (at[p] < bounds[p + 1] && (best == parts.size() || before(order[at[p]], order[at[best]])))
                        best = p;
                if (best == parts.size())
                    break;
                chunk.keys.push_back(&order[at[best]++]);
            }
            const std::size_t n = chunk.keys.size();
            const unsigned writers = std::min<unsigned>(threads, static_cast<unsigned>(n / 4096 + 1));
            chunk.shares.resize(writers);
            onThreads(writers, [&](unsigned t) {
                Share& share = chunk.shares[t];
                share.text.clear();
                share.ends.clear();
                share.wordCounts.clear();
                std::uint32_t unpacked[kKeyTokens];
                writeAhead(
                    n * t / writers, n * (t + 1) / writers, [&](std::size_t i) -> const SortKey& { return *chunk.keys[i]; },
                    [&](std::size_t i) {
                        if ((i & 0xFFF) == 0)
                            stepDone(0x1000);
                        const auto phrase = phraseRanks(*chunk.keys[i], unpacked);
                        for (const std::uint32_t r : phrase)
                            texts.append(r, share.text);
                        share.ends.push_back(share.text.size());
                        share.wordCounts.push_back(static_cast<std::uint32_t>(phrase.size()));
                    });
            });
            return n > 0;
        };
        auto give = [&](const Chunk& chunk) {
            std::size_t i = 0;
            for (const Share& share : chunk.shares) {
                const std::string_view text(share.text);
                std::size_t start = 0;
                for (std::size_t j = 0; j < share.ends.size(); ++j, ++i) {
                    (*emit)(PhraseRow{text.substr(start, share.ends[j] - start), share.wordCounts[j], chunk.keys[i]->count});
                    start = share.ends[j];
                }
            }
        };
        Chunk chunks[2];
        if (threads == 1) {
            while (fill(chunks[0], 1))
                give(chunks[0]);
            return {};
        }
        bool more = fill(chunks[0], threads);
        for (std::size_t c = 0; more; ++c) {
            onThreads(2, [&](unsigned t) {
                if (t == 0)
                    give(chunks[c % 2]);
                else
                    more = fill(chunks[(c + 1) % 2], threads);
            });
        }
        return {};
    }
    const unsigned writers = std::min<unsigned>(threads, static_cast<unsigned>(order.size() / 65536 + 1));
    PhraseRows result;
    const std::span<PhraseRow> rows = result.appendRows(order.size());
    std::vector<std::unique_ptr<char[]>> blocks(writers);
    onThreads(writers, [&](unsigned t) {
        const std::size_t first = order.size() * t / writers;
        const std::size_t last = order.size() * (t + 1) / writers;
        std::uint32_t unpacked[kKeyTokens];
        auto keyAt = [&](std::size_t i) -> const SortKey& { return order[i]; };
        std::size_t bytes = 0;
        writeAhead(first, last, keyAt, [&](std::size_t i) {
            for (const std::uint32_t r : phraseRanks(order[i], unpacked))
                bytes += texts.size(r);
        });
        blocks[t] = std::make_unique<char[]>(std::max<std::size_t>(bytes, 1));
        char* out = blocks[t].get();
        writeAhead(first, last, keyAt, [&](std::size_t i) {
            if ((i & 0xFFFF) == 0)
                stepDone(0x10000);
            char* start = out;
            const auto phrase = phraseRanks(order[i], unpacked);
            for (const std::uint32_t r : phrase)
                out = texts.copy(r, out);
            rows[i] = {std::string_view(start, static_cast<std::size_t>(out - start)),
                       static_cast<std::uint32_t>(phrase.size()), order[i].count};
        });
    });
    for (auto& block : blocks)
        result.adoptBlock(std::move(block));
    return result;
}

}  // namespace

PhraseRows orderRows(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads)
{
    return orderOrEmit(parts, words, threads, nullptr);
}

void orderRowsInto(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads,
                   const RowEmit& emit)
{
    orderOrEmit(parts, words, threads, &emit);
}

}  // namespace tallyweave::engine
