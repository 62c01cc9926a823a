// Sorted runs of a tally on disk: writing an in-memory phrase table out as a tally file in
// phrase order, and merging such files back into one stream with the counts summed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/phrase_table.h"
#include "engine/tally_file.h"
#include "engine/word_dict.h"

namespace tallyweave::engine {

// Writes every phrase of the table with its count in phrase order, each to the writer of its
// phrasePartition() among `out`, then empties the table. rankOf comes from rankWords() over
// the dictionary the table's ids belong to.
void writeTableSorted(PhraseTable& table, std::span<const std::uint32_t> rankOf, const WordDict& words,
                      std::span<const std::unique_ptr<TallyWriter>> out);

// Merges tally files into one stream in phrase order, each phrase once with the sum of its
// counts over the files.
class TallyMerge {
public:
    explicit TallyMerge(std::vector<std::unique_ptr<TallyReader>> readers);
    // Moves to the next phrase; false after the last.
    bool next();
    std::string_view phrase() const { return m_phrase; }
    std::uint64_t count() const { return m_count; }

private:
    // A tournament of the readers: each inner node holds the reader that lost the match
    // played there, so that a new record of the winner is placed by one match per level.
    // (Inlined always: a match is a few compares, played once per level for every record.)
    [[gnu::always_inline]] inline bool before(std::size_t a, std::size_t b) const;
    void advance(std::size_t reader);
    [[gnu::always_inline]] inline void replay(std::size_t reader);
    std::size_t play(std::size_t node);

    std::vector<std::unique_ptr<TallyReader>> m_readers;
    // A reader's record: the phrase's first sixteen bytes, big-endian, zeros after its end; or
    // all ones once it has no record left, which puts it after all others but those that begin
    // with such bytes.
    struct Head {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        bool done = true;
    };
    std::vector<Head> m_head;             // [reader]
    std::vector<std::size_t> m_losers;    // [node], nodes 1 .. readers - 1 as in a heap
    std::size_t m_winner = 0;
    std::string m_phrase;
    std::uint64_t m_count = 0;
};

// The number of words of a phrase (words never hold a space).
inline std::uint32_t wordsOf(std::string_view phrase)
{
    std::uint32_t words = 1;
    for (const char c : phrase)
        words += c == ' ';
    return words;
}

}  // namespace tallyweave::engine
