// The tally of a counting run: every phrase of the chosen lengths in the text counted so far,
// with its count. When it outgrows its share of the budget it is written out as sorted runs
// (spilled) and starts again empty; at the end the runs are merged, or, where nothing was
// written out, its repeated phrases are taken from memory.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/batcher.h"
#include "engine/count_plan.h"
#include "engine/row_order.h"
#include "engine/run_progress.h"
#include "engine/run_store.h"
#include "engine/vocabulary.h"

namespace tallyweave::engine {

// What every tally works with.
struct TallyContext {
    const CountPlan& plan;
    Vocabulary& vocabulary;
    RunStore& store;
    RunProgress& progress;
    std::uint64_t minCount;
};

class Tally {
public:
    virtual ~Tally() = default;
    // Counts the words of a batch's tokenized pieces.
    virtual void add(std::vector<Segment>& batch) = 0;
    // The memory it holds, the dictionary's included.
    virtual std::uint64_t bytes() const = 0;
    // It holds more than its share of the budget: time to spill.
    virtual bool full() const = 0;
    // Writes everything counted out to the store as sorted runs, and starts again empty with a
    // new dictionary (which the last spill may skip). False, having done nothing, where this
    // tally cannot be written out as it is.
    virtual bool spill(bool last) = 0;
    // The phrases counted at least minCount times, with their ids in the vocabulary; `distinct`
    // gets the number of phrases counted. Empties the tally.
    virtual std::vector<RepeatedPhrases> repeated(std::uint64_t& distinct) = 0;
};

}  // namespace tallyweave::engine
