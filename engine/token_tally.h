// The tally as the words of the text kept in order, each line ended by kLineEnd: one sort of
// their positions at the end, or at a spill, counts every length at once. Cheaper than
// tables in memory and time when many lengths are counted.
#pragma once

#include <vector>

#include "engine/growing_array.h"
#include "engine/tally.h"

namespace tallyweave::engine {

class TokenTally : public Tally {
public:
    explicit TokenTally(const TallyContext& context);

    void add(std::vector<Segment>& batch) override;
    std::uint64_t bytes() const override;
    bool full() const override { return bytes() > m_plan.tokenShare; }
    // Returns false, having done nothing, where an unfinished line holds most of the words.
    bool spill(bool last) override;
    std::vector<RepeatedPhrases> repeated(std::uint64_t& distinct) override;

    // Hands the kept words over, leaving the tally empty.
    GrowingArray<WordId> release();

private:
    const CountPlan& m_plan;
    Vocabulary& m_vocabulary;
    RunStore& m_store;
    RunProgress& m_progress;
    std::uint64_t m_minCount;
    GrowingArray<WordId> m_tokens;  // the words, each line ended by kLineEnd
};

}  // namespace tallyweave::engine
