#include "engine/row_order.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/on_threads.h"

namespace tallyweave::engine {

namespace {

// A phrase's place in the order, cheap to compare. When every phrase has at most four words
// and no word holds a control character, (hi, lo) are the words' ranks in byte order and
// decide every tie exactly; otherwise they are the phrase's first sixteen bytes and ties fall
// back to comparing the phrases themselves.
struct SortKey {
    std::uint64_t count;
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t part;
    std::uint32_t index;
};

constexpr std::uint32_t kMaxRankedWords = 4;

// Compares the texts two phrases would have (words joined by single spaces) without building
// them.
int comparePhrases(const WordId* a, std::uint32_t na, const WordId* b, std::uint32_t nb, const WordDict& words)
{
    std::uint32_t wa = 0, wb = 0;
    std::string_view sa = words.word(a[0]), sb = words.word(b[0]);
    std::size_t ia = 0, ib = 0;
    for (;;) {
        // The next byte of each text; -1 at its end.
        auto next = [&words](const WordId* ids, std::uint32_t n, std::uint32_t& w, std::string_view& s,
                             std::size_t& i) -> int {
            if (i < s.size())
                return static_cast<unsigned char>(s[i++]);
            if (w + 1 >= n)
                return -1;
            s = words.word(ids[++w]);
            i = 0;
            return ' ';
        };
        const int ca = next(a, na, wa, sa, ia);
        const int cb = next(b, nb, wb, sb, ib);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca < 0)
            return 0;
    }
}

std::uint64_t bytesAt(const WordId* ids, std::uint32_t n, const WordDict& words, std::size_t from)
{
    std::uint64_t value = 0;
    std::size_t position = 0;
    std::size_t taken = 0;
    for (std::uint32_t w = 0; w < n && taken < 8; ++w) {
        std::string_view word = words.word(ids[w]);
        for (std::size_t k = 0; k <= word.size() && taken < 8; ++k, ++position) {
            const bool space = k == word.size();
            if (space && w + 1 == n)
                break;
            if (position >= from) {
                value = (value << 8) | (space ? 0x20u : static_cast<unsigned char>(word[k]));
                ++taken;
            }
        }
    }
    return value << (8 * (8 - taken));
}


}  // namespace

PhraseRows orderRows(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads)
{
    threads = std::max(1u, threads);

    // Rank the words that appear in repeated phrases by their bytes.
    std::vector<std::uint32_t> rank(words.size(), 0);
    std::uint32_t longest = 0;
    for (const RepeatedPhrases& part : parts) {
        for (WordId id : part.ids)
            rank[id] = 1;
        for (const auto& phrase : part.phrases)
            longest = std::max(longest, phrase.words);
    }
    std::vector<WordId> used;
    bool control = false;
    for (WordId id = 0; id < rank.size(); ++id) {
        if (!rank[id])
            continue;
        used.push_back(id);
        for (const char c : words.word(id))
            control |= static_cast<unsigned char>(c) < 0x20;
    }
    // A control character sorts before the space that joins words, so word ranks alone could
    // misorder "a\x01" and "a b"; such runs compare whole phrases instead.
    const bool ranked = longest <= kMaxRankedWords && !control;
    if (ranked) {
        std::sort(used.begin(), used.end(), [&words](WordId x, WordId y) {
            const std::string_view a = words.word(x), b = words.word(y);
            const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
            return c != 0 ? c < 0 : a.size() < b.size();
        });
        for (std::size_t r = 0; r < used.size(); ++r)
            rank[used[r]] = static_cast<std::uint32_t>(r + 1);
    }

    auto before = [&](const SortKey& x, const SortKey& y) {
        if (x.count != y.count)
            return x.count < y.count;
        if (x.hi != y.hi)
            return x.hi < y.hi;
        if (x.lo != y.lo)
            return x.lo < y.lo;
        if (ranked)
            return false;
        const auto& px = parts[x.part].phrases[x.index];
        const auto& py = parts[y.part].phrases[y.index];
        return comparePhrases(parts[x.part].ids.data() + px.offset, px.words,
                              parts[y.part].ids.data() + py.offset, py.words, words) < 0;
    };

    std::vector<std::vector<SortKey>> keys(parts.size());
    std::vector<std::size_t> next(parts.size(), 0);
    onThreads(std::min<unsigned>(threads, static_cast<unsigned>(parts.size())), [&](unsigned t) {
        for (std::size_t p = t; p < parts.size(); p += threads) {
            const RepeatedPhrases& part = parts[p];
            keys[p].reserve(part.phrases.size());
            for (std::uint32_t i = 0; i < part.phrases.size(); ++i) {
                const auto& phrase = part.phrases[i];
                const WordId* ids = part.ids.data() + phrase.offset;
                SortKey key{phrase.count, 0, 0, static_cast<std::uint32_t>(p), i};
                if (ranked) {
                    std::uint32_t r[kMaxRankedWords] = {};
                    for (std::uint32_t w = 0; w < phrase.words; ++w)
                        r[w] = rank[ids[w]];
                    key.hi = (std::uint64_t(r[0]) << 32) | r[1];
                    key.lo = (std::uint64_t(r[2]) << 32) | r[3];
                } else {
                    key.hi = bytesAt(ids, phrase.words, words, 0);
                    key.lo = bytesAt(ids, phrase.words, words, 8);
                }
                keys[p].push_back(key);
            }
            std::sort(keys[p].begin(), keys[p].end(), before);
        }
    });
    // Partitions hold disjoint phrases, so merging their sorted keys gives one total order.
    std::vector<SortKey> order = std::move(keys[0]);
    for (std::size_t p = 1; p < parts.size(); ++p) {
        std::vector<SortKey> merged(order.size() + keys[p].size());
        std::merge(order.begin(), order.end(), keys[p].begin(), keys[p].end(), merged.begin(), before);
        order = std::move(merged);
        keys[p] = {};
    }

    // Write the texts in table order, each thread a contiguous share into a block of its own.
    const unsigned writers = std::min<unsigned>(threads, std::max<std::size_t>(1, order.size() / 65536 + 1));
    std::vector<std::unique_ptr<char[]>> blocks(writers);
    std::vector<std::vector<PhraseRow>> rows(writers);
    onThreads(writers, [&](unsigned t) {
        const std::size_t first = order.size() * t / writers;
        const std::size_t last = order.size() * (t + 1) / writers;
        std::size_t bytes = 0;
        for (std::size_t i = first; i < last; ++i) {
            const auto& phrase = parts[order[i].part].phrases[order[i].index];
            const WordId* ids = parts[order[i].part].ids.data() + phrase.offset;
            bytes += phrase.words - 1;
            for (std::uint32_t w = 0; w < phrase.words; ++w)
                bytes += words.word(ids[w]).size();
        }
        blocks[t] = std::make_unique<char[]>(std::max<std::size_t>(bytes, 1));
        char* out = blocks[t].get();
        rows[t].reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
            const auto& phrase = parts[order[i].part].phrases[order[i].index];
            const WordId* ids = parts[order[i].part].ids.data() + phrase.offset;
            char* start = out;
            for (std::uint32_t w = 0; w < phrase.words; ++w) {
                if (w)
                    *out++ = ' ';
                const std::string_view word = words.word(ids[w]);
                std::memcpy(out, word.data(), word.size());
                out += word.size();
            }
            rows[t].push_back({std::string_view(start, static_cast<std::size_t>(out - start)), phrase.words, phrase.count});
        }
    });
    PhraseRows result;
    result.reserve(order.size());
    for (unsigned t = 0; t < writers; ++t) {
        for (const PhraseRow& row : rows[t])
            result.appendRow(row);
        result.adoptBlock(std::move(blocks[t]));
    }
    return result;
}

}  // namespace tallyweave::engine
