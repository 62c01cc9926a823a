// Counts the phrases of every chosen length at once with one sort of the text's word
// positions: sorted by the words that follow them, the occurrences of each phrase of any
// length stand side by side, and a phrase's count is the length of its run. Memory grows with
// the words of the text, not with the number of lengths or of distinct phrases.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/row_order.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

// The bytes the sort of countSorted() needs for each word of the tokens, beside the tokens
// themselves: one sort item of 12 bytes.
inline constexpr std::uint64_t kSortBytesPerWord = 12;

// The phrases of the lengths (ascending, each with its weight: how often it is listed) that
// occur in the tokens at least minCount times, weights included, in no particular order.
// tokens: word ids, each line with words ended by kLineEnd (the last line may lack it).
// Works on `threads` threads, each returning the phrases that start with its range of words.

// A phrase found: its `size` words at `words`, and its count.
struct SortedPhrase {
    const WordId* words;
    std::uint32_t size;
    std::uint64_t count;
    std::span<const WordId> phrase() const { return {words, size}; }
};

// Receives the phrases found by thread `thread`, in the order found, a batch at a time (so
// that it can fetch what it reads for the later ones of a batch while it handles the first).
using SortedPhraseSink = std::function<void(unsigned thread, std::span<const SortedPhrase> phrases)>;

// Calls emit for every phrase of the lengths that occurs in the tokens at least minCount
// times, weights included. Thread t handles the phrases whose first word falls in its range of
// word values, the ranges ascending with t and holding about as many positions each, and
// hands each length's phrases over in ascending order of their word values (compared as
// numbers, word by word): all of thread t's phrases of a length come before thread t + 1's.
// `distinct` (when given) gets the number of distinct phrases.
void countSortedInto(std::span<const WordId> tokens, std::span<const std::pair<int, std::uint32_t>> lengths,
                     std::uint64_t minCount, unsigned threads, const SortedPhraseSink& emit,
                     std::uint64_t* distinct = nullptr);

// The same, gathered per thread. `distinct` (when given) gets the number of distinct phrases.
std::vector<RepeatedPhrases> countSorted(std::span<const WordId> tokens,
                                         std::span<const std::pair<int, std::uint32_t>> lengths,
                                         std::uint64_t minCount, unsigned threads,
                                         std::uint64_t* distinct = nullptr);

}  // namespace tallyweave::engine
