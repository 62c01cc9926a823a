// Counts the phrases of every chosen length at once with one sort of the text's word
// positions: sorted by the words that follow them, the occurrences of each phrase of any
// length stand side by side, and a phrase's count is the length of its run. Memory grows with
// the words of the text, not with the number of lengths or of distinct phrases.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/row_order.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

// About the bytes countSorted() needs for tokens of this many words, tokens included.
inline std::uint64_t sortedTallyBytes(std::uint64_t tokens)
{
    return tokens * (sizeof(WordId) + 16);
}

// The phrases of the lengths (ascending, each with its weight: how often it is listed) that
// occur in the tokens at least minCount times, weights included, in no particular order.
// tokens: word ids, each line with words ended by kLineEnd (the last line may lack it).
// Works on `threads` threads, each returning the phrases that start with its words.
// `distinct` (when given) gets the number of distinct phrases of those lengths.
std::vector<RepeatedPhrases> countSorted(std::span<const WordId> tokens,
                                         std::span<const std::pair<int, std::uint32_t>> lengths,
                                         std::uint64_t minCount, unsigned threads,
                                         std::uint64_t* distinct = nullptr);

}  // namespace tallyweave::engine
