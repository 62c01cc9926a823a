// The plan of a counting run, made once before it starts: the lengths and their weights, the
// threads and partitions, the tally method, and how the memory budget is shared out between
// the text, the tally, the merge and the rows.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/count_types.h"

namespace tallyweave::engine {

struct CountPlan {
    // Each distinct length once, ascending, with its weight: how often it was listed.
    std::vector<std::pair<int, std::uint32_t>> lengths;
    unsigned threads = 1;
    unsigned partitions = 1;       // of the phrases in tally files
    bool tokens = false;           // words kept for one sort at the end, rather than tables
    std::uint64_t budget = 0;      // the whole budget

    std::uint64_t batchBytes = 0;    // text of one batch
    std::uint64_t pieceBytes = 0;    // a larger file is read in pieces of this size
    std::uint64_t segmentBytes = 0;  // text tokenized as one piece of work
    std::size_t batchPieces = 0;     // pieces in one batch at most

    // The tally is written out when it holds more than its share: tables take less than kept
    // words, since their rows are gathered while the tables of other partitions are still
    // held. The dictionary counts in both.
    std::uint64_t tableShare = 0;
    std::uint64_t tokenShare = 0;
    std::uint64_t orderShare = 0;    // for merging and for the rows in table order
    std::uint64_t mergeBuffer = 0;   // per tally file read or written

    // How many runs one merge reads at once: each reader holds its buffer and one block, of
    // our own runs' size or, in tally files written elsewhere (givenFiles), up to 1 MiB.
    std::size_t mergeFanIn(bool givenFiles) const;
};

// `partitions`: how many partitions the tally files split the phrases into; 0: one per thread.
CountPlan planCount(const CountOptions& options, unsigned partitions = 0);

}  // namespace tallyweave::engine
