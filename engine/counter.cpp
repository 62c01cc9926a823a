#include "engine/counter.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <malloc.h>

#include "engine/batcher.h"
#include "engine/count_plan.h"
#include "engine/repeated_rows.h"
#include "engine/run_merger.h"
#include "engine/run_progress.h"
#include "engine/run_store.h"
#include "engine/table_tally.h"
#include "engine/text_source.h"
#include "engine/token_tally.h"
#include "engine/vocabulary.h"

namespace tallyweave::engine {

namespace {

// One counting run, from the bytes of its files to its rows or tally files. The text source
// gives the files' text in pieces, the batcher tokenizes a batch of them at a time into the
// vocabulary's ids, and the tally counts them. A tally that outgrows its share of the budget
// is written out to the run store as sorted runs; at the end the runs are merged into the
// repeated rows (or into tally files for a merge elsewhere), while a tally that stayed in
// memory gives its repeated rows at once.
class Run {
public:
    // `partitions`: how many partitions the tally files split the phrases into; 0: one per thread.
    Run(std::span<const std::string> paths, const CountOptions& options, CountObserver* observer, RowSink* sink,
        unsigned partitions = 0)
        : m_paths(paths), m_options(options), m_plan(planCount(options, partitions)), m_progress(observer),
          m_vocabulary(m_plan.threads), m_store(paths, options, m_plan, m_progress),
          m_rows(m_plan, options.minCount, sink, m_progress)
    {
        if (m_plan.tokens)
            m_tally = std::make_unique<TokenTally>(tallyContext());
        else
            m_tally = std::make_unique<TableTally>(tallyContext());
    }

    CountResult count()
    {
        return stoppable([&] { countFiles(); });
    }

    // Writes the whole tally out as tally files, one per partition at outputs[partition],
    // instead of giving rows.
    CountResult countToFiles(std::span<const std::string> outputs)
    {
        m_outputs = outputs;
        return count();
    }

    // Rows from tally files already written, given[partition] those of each partition: they
    // are merged as the runs of a count would be. The files themselves are left as they are.
    CountResult mergeGiven(std::vector<std::vector<std::string>> given)
    {
        return stoppable([&] {
            m_store.addGiven(std::move(given));
            rowsFromRuns();
        });
    }

private:
    TallyContext tallyContext() { return {m_plan, m_vocabulary, m_store, m_progress, m_options.minCount}; }

    // Runs the steps with this run's control on the calling thread; a stop asked for in any
    // of them ends the run without rows.
    template <typename Steps>
    CountResult stoppable(Steps&& steps)
    {
        RunControlScope scope(&m_progress.control());
        try {
            steps();
        } catch (const RunStopped&) {
            m_progress.setCancelled();
        }
        return result();
    }

    void countFiles()
    {
        TextSource source(m_paths, m_options.htmlAsText, m_options.tuning, m_options.seams, m_plan, m_progress);
        const WordRules rules(m_options.stopAtPunctuation, m_options.stopWords);
        Batcher batcher(source, m_plan, rules, m_progress);
        while (batcher.fill()) {
            batcher.tokenize(m_vocabulary);
            if (m_progress.cancelled())
                return;
            m_tally->add(batcher.batch());
            if (m_progress.wasCancelled())
                return;
            batcher.releaseDone();
            if (m_tally->full() && !m_tally->spill(false))
                tallyInTables();
        }
        if (m_progress.wasCancelled())
            return;
        // The text of the last batch is no longer needed: free it before the rows are built.
        batcher.clear();
        m_bytesRead = m_progress.bytesRead();
        if (!m_outputs.empty()) {
            finishRuns();
            mergeToOutputs();
        } else if (m_store.spills() == 0) {
            const std::vector<RepeatedPhrases> parts = m_tally->repeated(m_distinct);
            m_rows.fromTally(parts, m_vocabulary.words());
        } else {
            finishRuns();
            rowsFromRuns();
        }
    }

    // The words kept for one sort no longer fit beside it: tables take them over, and every
    // batch after them.
    void tallyInTables()
    {
        auto tables = std::make_unique<TableTally>(tallyContext());
        tables->adopt(static_cast<TokenTally&>(*m_tally));
        m_tally = std::move(tables);
    }

    // The tally still in memory joins the runs on disk.
    void finishRuns()
    {
        if (!m_tally->spill(true)) {
            tallyInTables();
            m_tally->spill(true);
        }
    }

    // Merges the runs of the tasks on all threads, once the tally and its words are freed.
    template <typename OutputOf>
    void merge(std::vector<MergeTask> tasks, OutputOf&& outputOf)
    {
        // The work: the bytes of the phrases in the runs, as far as they are known.
        std::uint64_t work = m_store.spilledPlain();
        if (work == 0)
            for (const MergeTask& task : tasks)
                work += task.bytes;
        m_progress.beginStep(CountPhase::Merging, work);
        m_tally.reset();
        m_vocabulary.release();
        // The dictionary's many small blocks leave the heap in pieces; give them back, so that
        // the merge and the rows find the memory the tally held.
        ::malloc_trim(0);
        m_store.folder();  // made here, before the threads that write into it
        const std::size_t fanIn = m_plan.mergeFanIn(m_store.hasGiven());
        m_store.writing([&] { mergeRuns(std::move(tasks), m_store, fanIn, m_plan.threads, m_progress, outputOf); });
    }

    // Merges each partition's runs into its output file, every phrase with its count.
    void mergeToOutputs()
    {
        merge(m_store.mergeTasks(false), [&](std::size_t, unsigned q) {
            // Written as they always were, for whatever reads them later.
            TallyHeader plain = m_store.header(q);
            plain.compression = TallyCompression::none;
            return TallyWriter(std::string(m_outputs[q]), std::move(plain), m_plan.mergeBuffer);
        });
    }

    // Merges the runs into files of repeated phrases, then puts those in table order.
    void rowsFromRuns()
    {
        std::vector<MergeTask> tasks = m_store.mergeTasks(true);
        std::vector<RepeatedFiles> files(tasks.size());
        merge(std::move(tasks), [&](std::size_t i, unsigned q) {
            return SplitByCount(m_store, m_options.minCount, i, q, files[i]);
        });
        if (m_progress.wasCancelled()) {
            RepeatedRows::remove(files, m_store);
            return;
        }
        m_rows.fromFiles(files, m_store);
        m_distinct = m_rows.distinct();
    }

    CountResult result()
    {
        CountResult result;
        result.cancelled = m_progress.wasCancelled();
        if (!result.cancelled)
            result.rows = m_rows.takeRows();
        result.problems = m_progress.takeProblems();
        result.bytesRead = m_bytesRead;
        result.distinctPhrases = m_distinct;
        result.spills = m_store.spills();
        result.spilledBytes = m_store.spilledBytes();
        result.compressedRuns = m_store.compressed();
        result.memoryBudget = m_plan.budget;
        return result;
    }

    std::span<const std::string> m_paths;
    const CountOptions& m_options;
    const CountPlan m_plan;
    RunProgress m_progress;
    Vocabulary m_vocabulary;
    RunStore m_store;
    RepeatedRows m_rows;
    std::unique_ptr<Tally> m_tally;  // after what it works with, so that it goes first
    std::span<const std::string> m_outputs;  // the tally goes to these files instead of rows
    std::uint64_t m_bytesRead = 0;   // once every file is read
    std::uint64_t m_distinct = 0;
};

}  // namespace

CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer, RowSink* sink)
{
    Run run(paths, options, observer, sink);
    return run.count();
}

CountResult countToTallyFiles(std::span<const std::string> paths, const CountOptions& options,
                              std::span<const std::string> outputs, CountObserver* observer)
{
    if (outputs.empty())
        throw std::invalid_argument("countToTallyFiles: no output file");
    Run run(paths, options, observer, nullptr, static_cast<unsigned>(outputs.size()));
    return run.countToFiles(outputs);
}

CountResult mergeTallyFiles(const std::vector<std::vector<std::string>>& filesOf, const CountOptions& options,
                            CountObserver* observer, RowSink* sink)
{
    const auto partitions = static_cast<std::uint32_t>(filesOf.size());
    if (partitions == 0)
        throw std::invalid_argument("mergeTallyFiles: no partition");
    // Every file must be of its partition and count the same lengths as the others.
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> lengths;
    std::string first;
    for (std::uint32_t q = 0; q < partitions; ++q)
        for (const std::string& path : filesOf[q]) {
            const TallyReader reader(path, q, partitions, 4096);
            if (!lengths) {
                lengths = reader.header().lengths;
                first = path;
            } else if (reader.header().lengths != *lengths) {
                throw TallyFileError(path, "counted other phrase lengths than " + first);
            }
        }
    CountOptions merging = options;
    merging.lengths.clear();
    if (lengths)
        for (const auto& [length, weight] : *lengths)
            merging.lengths.insert(merging.lengths.end(), weight, static_cast<int>(length));
    Run run({}, merging, observer, sink, partitions);
    return run.mergeGiven(filesOf);
}

}  // namespace tallyweave::engine
