// The tally as a hash table per length and thread: every thread reads every line and counts
// the phrases of its own partition. A spill writes each table out in phrase order.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/growing_array.h"
#include "engine/phrase_table.h"
#include "engine/tally.h"
#include "engine/token_tally.h"

namespace tallyweave::engine {

class TableTally : public Tally {
public:
    explicit TableTally(const TallyContext& context);

    void add(std::vector<Segment>& batch) override;
    std::uint64_t bytes() const override;
    bool full() const override { return bytes() > m_plan.tableShare; }
    bool spill(bool last) override;
    std::vector<RepeatedPhrases> repeated(std::uint64_t& distinct) override;

    // Takes over the words kept by a tally of tokens that could not be written out: they are
    // counted a batch's worth at a time, and the tables written out whenever they are full.
    void adopt(TokenTally& tokens);

private:
    // keepWords: the dictionary stays, since words still to be counted need it.
    void spill(bool last, bool keepWords);
    static void countSegment(const Segment& segment, PhraseTable& table, std::uint32_t weight,
                             std::vector<WordId>& carry);
    static void keepTail(std::vector<WordId>& carry, std::span<const WordId> line, int length);

    const CountPlan& m_plan;
    Vocabulary& m_vocabulary;
    RunStore& m_store;
    RunProgress& m_progress;
    std::uint64_t m_minCount;
    std::vector<std::vector<std::unique_ptr<PhraseTable>>> m_tables;  // [thread][length]
    // [thread][length]: the last words of a line that goes on in the next piece.
    std::vector<std::vector<std::vector<WordId>>> m_carry;
};

}  // namespace tallyweave::engine
