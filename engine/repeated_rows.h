// The rows of a counting run: its repeated phrases in table order (ascending count, equal
// counts in phrase order), given to the sink as they are made or gathered. From a tally held
// in memory they are ordered there; from merged runs, each merge task's repeated phrases are
// first split by count into files, and the rows are read from those in order, within the
// ordering's share of the budget, the next counts read ahead beside the writing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "engine/count_plan.h"
#include "engine/count_types.h"
#include "engine/row_order.h"
#include "engine/run_progress.h"
#include "engine/run_store.h"

namespace tallyweave::engine {

// Rows of the smallest counts, from minCount on, get files of their own.
inline constexpr std::uint64_t kCountFiles = 16;

// What the merge of one task leaves for the rows: its repeated phrases in phrase order, those
// of each of the smallest counts in a file of their own (their rows are then in table order as
// they are read), the others together; and figures on them. On cache lines of its own: the
// threads merging neighbouring tasks count every phrase.
struct alignas(64) RepeatedFiles {
    unsigned partition = 0;
    std::uint64_t distinct = 0;
    // count: rows, bytes
    absl::flat_hash_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> histogram;
    std::vector<std::string> byCount;  // [count - minCount]: a path, or empty when none
    std::string rest;
};

// Takes one merge task's merged phrases into its RepeatedFiles.
class SplitByCount {
public:
    SplitByCount(RunStore& store, std::uint64_t minCount, std::size_t task, unsigned partition, RepeatedFiles& files);
    void add(std::string_view phrase, std::uint64_t count)
    {
        ++m_files.distinct;
        if (count < m_minCount)
            return;
        auto& [rows, bytes] = m_files.histogram[count];
        ++rows;
        bytes += phrase.size();
        writerFor(count - m_minCount).add(phrase, count);
    }
    void finish();

private:
    TallyWriter& writerFor(std::uint64_t index);

    RunStore& m_store;
    std::uint64_t m_minCount;
    std::size_t m_task;
    RepeatedFiles& m_files;
    std::vector<std::unique_ptr<TallyWriter>> m_writers;
    std::unique_ptr<TallyWriter> m_rest;
};

class RepeatedRows {
public:
    // sink: where the rows go; none: they are gathered for takeRows().
    RepeatedRows(const CountPlan& plan, std::uint64_t minCount, RowSink* sink, RunProgress& progress);

    // The rows of a tally held in memory, from its repeated phrases and their dictionary.
    void fromTally(const std::vector<RepeatedPhrases>& parts, const WordDict& words);
    // The rows of the files that the merge split by count; the files are removed.
    void fromFiles(std::vector<RepeatedFiles>& files, RunStore& store);
    // Removes the files the merge split by count.
    static void remove(const std::vector<RepeatedFiles>& files, const RunStore& store);

    PhraseRows takeRows() { return std::move(m_rows); }
    // Phrases counted, once each, repeated or not (from the files: all the merge saw).
    std::uint64_t distinct() const { return m_distinct; }

private:
    using Counts = std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>;  // count: rows, bytes
    class CountsAhead;

    void orderRepeated(const std::vector<RepeatedFiles>& files, const Counts& counts);
    template <typename Feed>
    PhraseRows placeRows(const Counts& counts, Feed&& feed);

    const CountPlan& m_plan;
    std::uint64_t m_minCount;
    RowSink* m_sink;
    RunProgress& m_progress;
    PhraseRows m_rows;
    std::uint64_t m_distinct = 0;
};

}  // namespace tallyweave::engine
