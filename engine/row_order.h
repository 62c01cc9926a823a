// Puts the repeated phrases of a run into the order of the results table: ascending count,
// equal counts in ordinal phrase order (UTF-8 bytes, a proper prefix first).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/phrase_rows.h"
#include "engine/word_dict.h"

namespace tallyweave::engine {

// The phrases of one partition counted at least twice, their word ids kept side by side.
struct RepeatedPhrases {
    struct Phrase {
        std::uint64_t offset;  // of its first id in ids
        std::uint32_t words;
        std::uint32_t count;
    };
    std::vector<WordId> ids;
    std::vector<Phrase> phrases;

    void add(const WordId* first, std::uint32_t words, std::uint32_t count)
    {
        phrases.push_back({ids.size(), words, count});
        ids.insert(ids.end(), first, first + words);
    }
};

// Returns every phrase of the partitions as a row, in table order, with its text built from
// the dictionary. Sorts on up to `threads` threads.
PhraseRows orderRows(const std::vector<RepeatedPhrases>& parts, const WordDict& words, unsigned threads);

}  // namespace tallyweave::engine
