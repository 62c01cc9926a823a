// Puts the repeated phrases of a run into the order of the results table: ascending count,
// equal counts in ordinal phrase order (UTF-8 bytes, a proper prefix first).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/growing_array.h"
#include "engine/phrase_rows.h"
#include "engine/word_dict.h"

namespace tallyweave::engine {

// The phrases of one partition counted at least twice, their word ids kept side by side.
struct RepeatedPhrases {
    struct Phrase {
        std::uint64_t offset;  // of its first id in ids
        std::uint64_t count;
        std::uint32_t words;
    };
    GrowingArray<WordId> ids;
    GrowingArray<Phrase> phrases;

    void add(const WordId* first, std::uint32_t words, std::uint64_t count)
    {
        phrases.push_back({ids.size(), count, words});
        ids.append(first, words);
    }
};

// The place of every word of the dictionary in phrase order, as a phrase's inner word
// (followed by the space that joins it to the next) and as its last word, at
// rankOf[2 * id + inner], from 1. Phrases of one length compare rank by rank as their bytes do.
std::vector<std::uint32_t> rankWords(const WordDict& words, unsigned threads);

// Returns every phrase of the partitions as a row, in table order, with its text built from
// the dictionary. Sorts on up to `threads` threads.
PhraseRows orderRows(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads);

using RowEmit = std::function<void(const PhraseRow&)>;
// The same rows in the same order, given to emit one at a time instead of held together: the
// row's text is valid only during the call.
void orderRowsInto(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads,
                   const RowEmit& emit);

}  // namespace tallyweave::engine
