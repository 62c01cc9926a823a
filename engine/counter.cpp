#include "engine/counter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <malloc.h>
#include <sys/statvfs.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/decode.h"
#include "engine/growing_array.h"
#include "engine/memory_budget.h"
#include "engine/on_threads.h"
#include "engine/phrase_table.h"
#include "engine/row_order.h"
#include "engine/run_control.h"
#include "engine/run_folder.h"
#include "engine/sorted_tally.h"
#include "engine/step_sort.h"
#include "engine/tally_runs.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

namespace {

// A piece of one file's text, tokenized as one unit of work. A piece ends at a line break,
// or, inside a very long line, at a space: then the next piece continues that line.
struct Segment {
    std::string_view text;
    std::size_t file = 0;          // index into the run's texts
    bool continuesLine = false;    // starts in the middle of a line
    bool endsLine = true;          // its last line ends within it
    std::vector<WordId> tokens;
};


// From this many lengths on, one sort of the word positions costs less than a table per length.
constexpr std::size_t kSortedFromLengths = 3;

class Run {
public:
    // `partitions`: how many partitions the tally files split the phrases into; 0: one per thread.
    Run(std::span<const std::string> paths, const CountOptions& options, CountObserver* observer, RowSink* sink,
        unsigned partitions = 0)
        : m_paths(paths), m_options(options), m_observer(observer ? observer : &m_silent), m_sink(sink)
    {
        m_threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        m_partitions = partitions ? partitions : m_threads;
        // Each distinct length is counted once, weighted by how often it is listed.
        std::map<int, std::uint32_t> weights;
        for (int length : options.lengths)
            if (length > 0)
                ++weights[length];
        m_lengths.assign(weights.begin(), weights.end());
        planMemory();
        m_sorted = options.method == TallyMethod::Sorted ||
                   (options.method == TallyMethod::Auto && m_lengths.size() >= kSortedFromLengths);
        makeResolvers();
        m_runs.resize(m_partitions);
        m_spilled.resize(m_threads);
        m_spilledPlain.resize(m_threads);
        m_tables.resize(m_threads);
        for (unsigned p = 0; p < m_threads; ++p)
            for (const auto& [length, weight] : m_lengths)
                m_tables[p].push_back(makePhraseTable(length, p, m_threads));
    }

    ~Run()
    {
        if (!m_tempFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_tempFolder, ignored);
        }
    }

    CountResult run()
    {
        return stoppable([&] { return runSteps(); });
    }

    // Writes the whole tally out as tally files, one per partition at outputs[partition], instead
    // of giving rows.
    CountResult runToFiles(std::span<const std::string> outputs)
    {
        m_outputs = outputs;
        return run();
    }

    // Rows from tally files already written, runs[partition] those of each partition: they
    // are merged as the runs of a count would be. The files themselves are left as they are.
    CountResult runFromFiles(std::vector<std::vector<std::string>> runs)
    {
        return stoppable([&] {
            m_runs = std::move(runs);
            for (const auto& files : m_runs)
                m_inputs.insert(files.begin(), files.end());
            m_tables.clear();
            mergeRuns();
            return std::move(m_result);
        });
    }

private:
    // Runs the steps with this run's control on the calling thread; a stop asked for in any
    // of them ends the run without rows.
    template <typename Steps>
    CountResult stoppable(Steps&& steps)
    {
        RunControlScope scope(&m_control);
        try {
            return steps();
        } catch (const RunStopped&) {
            m_result.cancelled = true;
            m_result.rows = {};
            return std::move(m_result);
        }
    }

    CountResult runSteps()
    {
        m_progress.filesTotal = m_paths.size();
        m_carry.assign(m_threads, std::vector<std::vector<WordId>>(m_lengths.size()));
        while (fillBatch()) {
            countBatch();
            if (m_result.cancelled)
                return std::move(m_result);
            releaseDoneTexts();
            if (tallyBytes() > tallyShare()) {
                if (!m_sorted)
                    spill(false);
                else if (!spillSorted())
                    tallyInTables();
            }
        }
        if (m_result.cancelled)
            return std::move(m_result);
        // The text of the last batch is no longer needed: free it before the rows are built.
        m_texts = {};
        m_segments = {};
        m_queue = {};
        m_result.bytesRead = m_progress.bytesRead;
        if (!m_outputs.empty()) {
            finishRuns();
            mergeToOutputs();
        } else if (m_result.spills == 0) {
            const std::vector<RepeatedPhrases> parts = m_sorted ? repeatedSorted() : repeatedInTables();
            std::uint64_t rows = 0;
            for (const RepeatedPhrases& part : parts)
                rows += part.phrases.size();
            beginStep(CountPhase::Ordering, rows);
            if (m_sink) {
                // The rows go out as they are made, never held all at once.
                orderRowsInto(parts, *m_words, m_threads, [&](const PhraseRow& row) { m_sink->row(row); });
            } else {
                m_result.rows = orderRows(parts, *m_words, m_threads);
            }
        } else {
            finishRuns();
            mergeRuns();
        }
        return std::move(m_result);
    }

    // Shares out the budget: the text of a batch and its tokens, the tally, and what the
    // spilling and the final ordering need beside them. Batches are small enough under a
    // small budget that one batch cannot grow the tally far past its share.
    void planMemory()
    {
        const std::uint64_t budget = m_options.memoryBudget ? m_options.memoryBudget : defaultMemoryBudget();
        m_result.memoryBudget = budget;
        const std::uint64_t lengths = std::max<std::size_t>(1, m_lengths.size());
        m_batchBytes = std::min<std::uint64_t>(m_options.batchBytes, std::max<std::uint64_t>(budget / (64 * lengths), 64 << 10));
        m_pieceBytes = m_options.largeFilePiece ? m_options.largeFilePiece : std::max<std::uint64_t>(m_batchBytes, 64 << 10);
        m_segmentBytes = std::min<std::uint64_t>(m_options.segmentBytes, std::max<std::uint64_t>(m_batchBytes / (2 * m_threads), 16 << 10));
        const std::uint64_t text = 4 * m_batchBytes + (8u << 20);
        const std::uint64_t rest = budget > text ? budget - text : 0;
        m_tallyRest = rest;
        m_orderShare = rest * 3 / 4;
        // Small enough that every run of a large count can be merged in one pass.
        m_mergeBuffer = std::clamp<std::uint64_t>(rest / 1024, 16 << 10, 256 << 10);
    }

    void makeResolvers()
    {
        m_resolvers.clear();
        if (m_threads == 1) {
            m_resolvers.push_back(std::make_unique<WordResolver>(*m_words));
        } else {
            for (unsigned t = 0; t < m_threads; ++t)
                m_resolvers.push_back(std::make_unique<WordResolver>(*m_words, t, m_threads));
        }
    }

    // The tally is written out when it holds more. Words kept for one sort take most of what
    // is left beside the text, their sort counted in: writing them out needs only the words'
    // places in phrase order (under a fifth of the dictionary) and a block per file written.
    // Tables take less, since their rows are gathered while the tables of other partitions
    // are still held.
    std::uint64_t tallyShare() const
    {
        if (!m_sorted)
            return m_tallyRest * 2 / 5;
        const std::uint64_t writers = std::uint64_t(m_threads) * m_partitions * m_lengths.size() * (m_mergeBuffer + 256);
        const std::uint64_t share = m_tallyRest * 4 / 5;
        return share > 2 * writers ? share - writers : share / 2;
    }

    std::uint64_t tallyBytes() const
    {
        std::uint64_t bytes = m_words->memoryBytes();
        if (m_sorted)
            return bytes + m_allTokens.capacity() * sizeof(WordId) + m_allTokens.size() * kSortBytesPerWord;
        for (const auto& partition : m_tables)
            for (const auto& table : partition)
                bytes += table->memoryBytes();
        return bytes;
    }

    void setPhase(CountPhase phase)
    {
        m_progress.phase = phase;
        m_progress.spills = m_result.spills;
        m_progress.workDone = 0;
        m_progress.workTotal = 0;
        m_observer->progress(m_progress);
    }

    // A step of the run whose work is known (or told later): its progress is reported as
    // it goes, and a stop asked for ends it.
    void beginStep(CountPhase phase, std::uint64_t total)
    {
        m_progress.spills = m_result.spills;
        m_control.beginStep(phase, total);
    }

    // The run's private folder for its tally files, made at the first spill and locked while
    // the run lives, so that a later run can remove it if this one is killed.
    const std::filesystem::path& tempFolder()
    {
        if (m_tempFolder.empty()) {
            m_tempBase = temporaryBase(m_options.tempDir);
            m_runFolder = RunFolder(m_tempBase, "tallyweave-");
            m_tempFolder = m_runFolder.path();
        }
        return m_tempFolder;
    }

    // Decides, before a spill, whether this run is compressed: only where the runs still to
    // come would not fit uncompressed beside what the disk has free. What they take is judged
    // from the bytes per byte of text of the runs so far (before the first spill, from the
    // tally's size: a run has taken one to three times the memory its tally held), with room
    // for the files the merge writes before it removes its inputs.
    void chooseCompression()
    {
        switch (m_options.compressRuns) {
        case RunCompression::Never:
            return;
        case RunCompression::Always:
            m_compress = m_result.compressedRuns = true;
            return;
        case RunCompression::Auto:
            break;
        }
        m_compress = false;
        if (m_textTotal == 0)
            for (const std::string& path : m_paths) {
                std::error_code unknown;
                const std::uint64_t size = std::filesystem::file_size(path, unknown);
                m_textTotal += unknown ? 0 : size;
            }
        // Text not yet written out, the tally's in memory included.
        const std::uint64_t left = m_textTotal > m_readAtSpill ? m_textTotal - m_readAtSpill : 0;
        std::uint64_t plain = 0;
        for (const std::uint64_t bytes : m_spilledPlain)
            plain += bytes;
        const long double perByte =
            m_result.spills == 0
                ? 3.0L * static_cast<long double>(tallyBytes()) / static_cast<long double>(std::max<std::uint64_t>(1, m_progress.bytesRead))
                : static_cast<long double>(plain) / static_cast<long double>(std::max<std::uint64_t>(1, m_readAtSpill));
        const long double need = 1.5L * perByte * static_cast<long double>(left) + static_cast<long double>(256u << 20);
        long double free = 0;
        if (m_options.freeSpaceHook) {
            free = static_cast<long double>(m_options.freeSpaceHook());
        } else if (struct statvfs disk {}; ::statvfs(tempFolder().c_str(), &disk) == 0) {
            free = static_cast<long double>(disk.f_bavail) * static_cast<long double>(disk.f_frsize);
        } else {
            return;
        }
        if (need > free) {
            m_compress = true;
            m_result.compressedRuns = true;
        }
    }

    // Notes how far the text had been read when a spill ended.
    void spillDone() { m_readAtSpill = m_progress.bytesRead; }

    TallyHeader header(unsigned partition) const
    {
        TallyHeader header;
        header.compression = m_compress ? TallyCompression::zstd : TallyCompression::none;
        for (const auto& [length, weight] : m_lengths)
            header.lengths.emplace_back(static_cast<std::uint32_t>(length), weight);
        header.partition = partition;
        header.partitions = m_partitions;
        return header;
    }

    std::string runPath(const char* kind, std::size_t number, unsigned partition, std::size_t more = 0)
    {
        return (tempFolder() / (std::string(kind) + "-" + std::to_string(number) + "-" + std::to_string(more) +
                                "-p" + std::to_string(partition) + ".tally")).string();
    }

    // A disk that fills under a tally file is named by the folder the user gave for it: the
    // temporary folder for the runs, the output's own folder for the tally files of a share.
    template <typename Work>
    void writingTallies(Work&& work)
    {
        try {
            work();
        } catch (const TallyFileError& error) {
            if (error.reason() == std::strerror(ENOSPC) || error.reason() == std::strerror(EDQUOT)) {
                const std::filesystem::path folder = std::filesystem::path(error.path()).parent_path();
                throw TallyFileError(m_tempFolder.empty() || folder == m_tempFolder ? m_tempBase : folder.string(),
                                     error.reason());
            }
            throw;
        }
    }

    // Writes every table out as sorted runs, one file per partition and length, and starts
    // again with empty tables and, unless this is the last spill or words still to be counted
    // need it (keepWords), an empty dictionary.
    void spill(bool last, bool keepWords = false)
    {
        // The work: each table's sort (about n log n) and its phrases written.
        std::uint64_t work = 0;
        for (const auto& partition : m_tables)
            for (const auto& table : partition)
                work += stepSortWork(table->size()) + table->size();
        beginStep(CountPhase::Spilling, work);
        tempFolder();  // made here, before the threads that write into it
        chooseCompression();
        const std::size_t number = m_result.spills++;
        writingTallies([&] {
            const std::vector<std::uint32_t> rankOf = rankWords(*m_words, m_threads);
            std::atomic<bool> stop{false};
            // Each thread writes its own tables; the records go to the partition of their
            // text, where the final merge looks for them.
            std::vector<std::vector<std::tuple<unsigned, std::size_t, std::string>>> written(m_threads);
            onThreads(m_threads, [&](unsigned p) {
                for (std::size_t k = 0; k < m_lengths.size() && !stop; ++k) {
                    std::vector<std::unique_ptr<TallyWriter>> writers;
                    for (unsigned q = 0; q < m_partitions; ++q)
                        writers.push_back(std::make_unique<TallyWriter>(runPath("run", number, q, k * m_threads + p),
                                                                        header(q), m_mergeBuffer));
                    writeTableSorted(*m_tables[p][k], rankOf, *m_words, writers);
                    for (unsigned q = 0; q < m_partitions; ++q) {
                        writers[q]->finish();
                        written[p].emplace_back(q, k, writers[q]->path());
                        m_spilled[p] += std::filesystem::file_size(writers[q]->path());
                        m_spilledPlain[p] += writers[q]->plainBytes();
                    }
                }
            }, &stop);
            for (const auto& files : written)
                for (const auto& [partition, length, path] : files) {
                    m_runs[partition].push_back(path);
                    m_runLength[path] = length;
                }
        });
        m_result.spilledBytes = 0;
        for (const std::uint64_t bytes : m_spilled)
            m_result.spilledBytes += bytes;
        spillDone();
        if (!last && !keepWords)
            resetWords();
        setPhase(CountPhase::Reading);
    }

    // A new dictionary for the next tally; the words of lines that go on into the next batch
    // are taken over into it.
    void resetWords()
    {
        std::vector<std::vector<std::vector<std::string>>> carried(m_carry.size());
        for (std::size_t p = 0; p < m_carry.size(); ++p)
            for (const auto& ids : m_carry[p]) {
                carried[p].emplace_back();
                for (const WordId id : ids)
                    carried[p].back().emplace_back(m_words->word(id));
            }
        m_resolvers.clear();
        m_words = std::make_unique<WordDict>();
        makeResolvers();
        for (std::size_t p = 0; p < m_carry.size(); ++p)
            for (std::size_t k = 0; k < m_carry[p].size(); ++k)
                for (std::size_t w = 0; w < m_carry[p][k].size(); ++w) {
                    const std::string& word = carried[p][k][w];
                    const std::size_t hash = WordDict::hash(word);
                    std::lock_guard lock(m_words->lockOf(WordDict::shardOf(hash)));
                    m_carry[p][k][w] = m_words->intern(word, hash).id;
                }
    }

    // The files of the run that starts with `path`: that one and those that follow it.
    std::vector<std::string> runFiles(const std::string& path) const
    {
        std::vector<std::string> files{path};
        if (const auto followers = m_followers.find(path); followers != m_followers.end())
            files.insert(files.end(), followers->second.begin(), followers->second.end());
        return files;
    }

    std::vector<std::unique_ptr<TallyReader>> openRuns(const std::vector<std::string>& paths, unsigned partition) const
    {
        std::vector<std::unique_ptr<TallyReader>> readers;
        for (const std::string& path : paths) {
            readers.push_back(std::make_unique<TallyReader>(path, partition, m_partitions, m_mergeBuffer,
                                                            m_inputs.contains(path)));
            const std::vector<std::string> files = runFiles(path);
            for (std::size_t f = 1; f < files.size(); ++f)
                readers.back()->thenRead(files[f]);
        }
        return readers;
    }

    // Removes the run's own files among `paths`; tally files it was given to merge stay.
    void removeFiles(const std::vector<std::string>& paths) const
    {
        for (const std::string& path : paths)
            if (!m_inputs.contains(path))
                for (const std::string& file : runFiles(path))
                    std::filesystem::remove(file);
    }

    // The tally still in memory joins the runs on disk.
    void finishRuns()
    {
        if (m_sorted && !spillSorted())
            tallyInTables();
        if (!m_sorted)
            spill(true);
    }

    std::size_t mergeFanIn() const
    {
        // A reader holds its buffer and one block: of our own runs' size, or up to 1 MiB in
        // tally files written elsewhere.
        const std::uint64_t reader = m_mergeBuffer + (m_inputs.empty() ? m_mergeBuffer : 1 << 20);
        return std::max<std::uint64_t>(4, m_orderShare / (2 * m_threads * reader));
    }

    // Merges the runs of partition q, on thread t, giving each phrase once with its counts
    // summed to out(phrase, count); then removes the runs. False when stopped.
    template <typename Out>
    bool mergeInto(unsigned t, unsigned q, const std::vector<std::string>& runs, std::atomic<bool>& stop, Out&& out)
    {
        TallyMerge merge(openRuns(runs, q));
        std::uint64_t bytes = 0;
        for (std::uint64_t n = 0; merge.next(); ++n) {
            out(merge.phrase(), merge.count());
            bytes += merge.phrase().size() + 2;
            if ((n & 0xFFFF) == 0) {
                stepDone(std::exchange(bytes, 0));
                if (pollStop(t, stop))
                    return false;
            }
        }
        removeFiles(runs);
        return true;
    }

    // The runs to merge into one stream: those of one partition, or of one length in it.
    struct MergeTask {
        unsigned partition;
        std::vector<std::string> runs;
        std::uint64_t bytes = 0;  // the size of the runs' files
    };

    // Each partition's runs, split by length where byLength: phrases of different lengths
    // never meet, and fewer files merge faster. Tally files given to merge hold all lengths.
    std::vector<MergeTask> mergeTasks(bool byLength)
    {
        std::vector<MergeTask> tasks;
        for (unsigned q = 0; q < m_partitions; ++q) {
            std::map<std::size_t, std::vector<std::string>> groups;
            for (const std::string& path : m_runs[q]) {
                const auto length = m_runLength.find(path);
                groups[byLength && length != m_runLength.end() ? length->second : SIZE_MAX].push_back(path);
            }
            for (auto& [length, runs] : groups)
                tasks.push_back({q, std::move(runs)});
            m_runs[q].clear();
        }
        m_runLength.clear();
        // The largest first, so that no thread is left with a large one while the others wait.
        for (MergeTask& task : tasks)
            for (const std::string& path : task.runs)
                for (const std::string& file : runFiles(path)) {
                    std::error_code unknown;
                    const std::uint64_t size = std::filesystem::file_size(file, unknown);
                    task.bytes += unknown ? 0 : size;
                }
        std::stable_sort(tasks.begin(), tasks.end(), [](const MergeTask& a, const MergeTask& b) { return a.bytes > b.bytes; });
        return tasks;
    }

    // Merges the runs of each task, on all threads: more runs than can be read at once within
    // the budget are first merged in groups. outputOf(i, partition) gives what takes the phrases of task
    // i: add(phrase, count) for each, then finish(). The runs are removed.
    template <typename OutputOf>
    void mergePartitions(std::vector<MergeTask> tasks, OutputOf&& outputOf)
    {
        // The work: the bytes of the phrases in the runs, as far as they are known.
        std::uint64_t work = 0;
        for (const std::uint64_t bytes : m_spilledPlain)
            work += bytes;
        if (work == 0)
            for (const MergeTask& task : tasks)
                work += task.bytes;
        beginStep(CountPhase::Merging, work);
        m_tables.clear();
        m_words.reset();
        m_resolvers.clear();
        // The dictionary's many small blocks leave the heap in pieces; give them back, so that
        // the merge and the rows find the memory the tally held.
        ::malloc_trim(0);
        tempFolder();  // made here, before the threads that write into it
        const std::size_t fanIn = mergeFanIn();
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> nextTask{0};
        writingTallies([&] {
            onThreads(m_threads, [&](unsigned t) {
                for (std::size_t i; !stop && (i = nextTask++) < tasks.size();) {
                    const unsigned q = tasks[i].partition;
                    std::vector<std::string>& runs = tasks[i].runs;
                    for (std::size_t round = 0; runs.size() > fanIn; ++round) {
                        const std::vector<std::string> group(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
                        TallyWriter merged(runPath("merged", round, q, i), header(q), m_mergeBuffer);
                        if (!mergeInto(t, q, group, stop, [&](std::string_view phrase, std::uint64_t count) {
                                merged.add(phrase, count);
                            }))
                            return;
                        merged.finish();
                        runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
                        runs.push_back(merged.path());
                    }
                    auto output = outputOf(i, q);
                    if (!mergeInto(t, q, runs, stop, [&](std::string_view phrase, std::uint64_t count) {
                            output.add(phrase, count);
                        }))
                        return;
                    output.finish();
                    runs.clear();
                }
            }, &stop);
        });
        m_followers.clear();
    }

    // Merges each partition's runs into its output file, every phrase with its count.
    void mergeToOutputs()
    {
        mergePartitions(mergeTasks(false), [&](std::size_t, unsigned q) {
            // Written as they always were, for whatever reads them later.
            TallyHeader plain = header(q);
            plain.compression = TallyCompression::none;
            return TallyWriter(std::string(m_outputs[q]), std::move(plain), m_mergeBuffer);
        });
    }

    // Rows of the smallest counts, from minCount on, get files of their own.
    static constexpr std::uint64_t kCountFiles = 16;

    // What the merge of one partition leaves for the rows: its repeated phrases in phrase
    // order, those of each of the smallest counts in a file of their own (their rows are then
    // in table order as they are read), the others together; and figures on them.
    // On cache lines of its own: the threads merging neighbouring tasks count every phrase.
    struct alignas(64) RepeatedFiles {
        unsigned partition = 0;
        std::uint64_t distinct = 0;
        // count: rows, bytes
        absl::flat_hash_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> histogram;
        std::vector<std::string> byCount;  // [count - minCount]: a path, or empty when none
        std::string rest;
    };

    // Takes one partition's merged phrases into its RepeatedFiles.
    class SplitByCount {
    public:
        SplitByCount(Run& run, std::size_t task, unsigned q, RepeatedFiles& files) : m_run(run), m_task(task), m_files(files)
        {
            m_files.partition = q;
            m_files.byCount.assign(kCountFiles, {});
            m_writers.resize(kCountFiles);
        }
        void add(std::string_view phrase, std::uint64_t count)
        {
            ++m_files.distinct;
            if (count < m_run.m_options.minCount)
                return;
            auto& [rows, bytes] = m_files.histogram[count];
            ++rows;
            bytes += phrase.size();
            writerFor(count - m_run.m_options.minCount).add(phrase, count);
        }
        void finish()
        {
            for (auto& writer : m_writers)
                if (writer)
                    writer->finish();
            if (m_rest)
                m_rest->finish();
        }

    private:
        TallyWriter& writerFor(std::uint64_t index)
        {
            const bool own = index < kCountFiles;
            std::unique_ptr<TallyWriter>& writer = own ? m_writers[index] : m_rest;
            if (!writer) {
                std::string& path = own ? m_files.byCount[index] : m_files.rest;
                path = m_run.runPath("repeated", own ? index : kCountFiles, m_files.partition, m_task);
                writer = std::make_unique<TallyWriter>(path, m_run.header(m_files.partition), m_run.m_mergeBuffer);
            }
            return *writer;
        }

        Run& m_run;
        std::size_t m_task;
        RepeatedFiles& m_files;
        std::vector<std::unique_ptr<TallyWriter>> m_writers;
        std::unique_ptr<TallyWriter> m_rest;
    };

    // Merges the runs into files of repeated phrases, then puts those in table order.
    void mergeRuns()
    {
        std::vector<MergeTask> tasks = mergeTasks(true);
        std::vector<RepeatedFiles> files(tasks.size());
        mergePartitions(std::move(tasks), [&](std::size_t i, unsigned q) { return SplitByCount(*this, i, q, files[i]); });
        if (m_result.cancelled) {
            for (const RepeatedFiles& partition : files)
                removeRepeated(partition);
            return;
        }
        for (const RepeatedFiles& partition : files)
            m_result.distinctPhrases += partition.distinct;

        std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> counts;
        std::uint64_t rows = 0;
        for (RepeatedFiles& partition : files) {
            for (const auto& [count, sizes] : partition.histogram) {
                counts[count].first += sizes.first;
                counts[count].second += sizes.second;
                rows += sizes.first;
            }
            partition.histogram = {};
        }
        beginStep(CountPhase::Ordering, rows);
        orderRepeated(files, counts);
        for (const RepeatedFiles& partition : files)
            removeRepeated(partition);
    }

    void removeRepeated(const RepeatedFiles& partition) const
    {
        std::vector<std::string> paths{partition.rest};
        paths.insert(paths.end(), partition.byCount.begin(), partition.byCount.end());
        std::erase(paths, std::string());
        removeFiles(paths);
    }

    bool pollStop(unsigned thread, std::atomic<bool>& stop)
    {
        if ((thread == 0 && checkCancelled()) || m_control.stopRequested())
            stop = true;
        return stop;
    }

    // The rows of the counts that have files of their own, after the first, read into memory on
    // a thread of their own while the rows before them go to the sink: the merge of one
    // count's files then runs beside the writing of the rows of another. The rows read ahead
    // take at most half of the ordering's share of the budget; a count whose rows alone take
    // more is left to the caller, which streams it.
    class CountsAhead {
    public:
        struct Rows {
            std::string text;
            std::vector<std::size_t> ends;  // of each phrase in text
        };

        template <typename OpenAll>
        CountsAhead(Run& run, const std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>& counts, OpenAll& openAll)
            : m_rows(kCountFiles), m_state(kCountFiles, State::Left), m_cost(kCountFiles, 0),
              m_sizes(kCountFiles), m_room(run.m_orderShare / 2)
        {
            std::vector<std::size_t> indexes;
            for (const auto& [count, sizes] : counts) {
                const std::uint64_t index = count - run.m_options.minCount;
                if (index >= kCountFiles)
                    break;
                m_cost[index] = sizes.first * sizeof(std::size_t) + sizes.second;
                m_sizes[index] = sizes;
                // The first is merged straight into the sink while the others are read; with
                // one thread, none are read ahead.
                if (count != counts.begin()->first && run.m_threads > 1) {
                    indexes.push_back(index);
                    m_state[index] = State::Pending;
                }
            }
            if (indexes.empty())
                return;
            m_thread = std::jthread([this, indexes, &openAll] {
                try {
                    for (const std::size_t index : indexes) {
                        {
                            std::unique_lock guard(m_lock);
                            if (m_cost[index] > m_room) {
                                m_state[index] = State::Left;
                                m_changed.notify_all();
                                continue;
                            }
                            m_changed.wait(guard, [&] { return m_stop || m_held + m_cost[index] <= m_room; });
                            if (m_stop)
                                return;
                            m_held += m_cost[index];
                        }
                        Rows rows;
                        rows.text.reserve(m_sizes[index].second);
                        rows.ends.reserve(m_sizes[index].first);
                        TallyMerge merge = openAll(index);
                        for (std::uint64_t n = 0; merge.next(); ++n) {
                            rows.text += merge.phrase();
                            rows.ends.push_back(rows.text.size());
                            if ((n & 0xFFFF) == 0 && m_stop)
                                return;
                        }
                        std::lock_guard guard(m_lock);
                        m_rows[index] = std::move(rows);
                        m_state[index] = State::Ready;
                        m_changed.notify_all();
                    }
                } catch (...) {
                    // The caller reads what is left itself, and meets the same failure.
                    std::lock_guard guard(m_lock);
                    for (State& state : m_state)
                        if (state == State::Pending)
                            state = State::Left;
                    m_changed.notify_all();
                }
            });
        }

        ~CountsAhead()
        {
            {
                std::lock_guard guard(m_lock);
                m_stop = true;
            }
            m_changed.notify_all();
        }

        // The rows of the count with files `index`, once read; null when the caller is to
        // read them.
        const Rows* rowsOf(std::size_t index)
        {
            std::unique_lock guard(m_lock);
            m_changed.wait(guard, [&] { return m_state[index] != State::Pending; });
            return m_state[index] == State::Ready ? &m_rows[index] : nullptr;
        }

        // Those rows are written: their memory goes to the counts read next.
        void done(std::size_t index)
        {
            std::lock_guard guard(m_lock);
            m_rows[index] = {};
            m_held -= m_cost[index];
            m_state[index] = State::Left;
            m_changed.notify_all();
        }

    private:
        enum class State { Pending, Ready, Left };
        std::mutex m_lock;
        std::condition_variable m_changed;
        std::vector<Rows> m_rows;
        std::vector<State> m_state;
        std::vector<std::uint64_t> m_cost;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> m_sizes;  // rows, bytes
        std::uint64_t m_room;
        std::uint64_t m_held = 0;
        std::atomic<bool> m_stop{false};
        std::jthread m_thread;  // last: joined before the rest goes
    };

    // Rows of the repeated phrases, whose counts and sizes are known, in table order. The
    // files of each of the smallest counts, merged, give that count's rows in order. Of the
    // others, rows that do not fit in memory at once go to the sink in groups of counts, each
    // group read from the files again; a count whose rows alone do not fit streams straight
    // through, since its rows already come in phrase order.
    void orderRepeated(const std::vector<RepeatedFiles>& files,
                       const std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>& counts)
    {
        // The merged files of one count (index < kCountFiles) or of the others.
        auto openAll = [&](std::size_t index) {
            std::vector<std::unique_ptr<TallyReader>> readers;
            for (const RepeatedFiles& file : files) {
                const std::string& path = index < kCountFiles ? file.byCount[index] : file.rest;
                if (!path.empty())
                    readers.push_back(std::make_unique<TallyReader>(path, file.partition, m_partitions, m_mergeBuffer));
            }
            return TallyMerge(std::move(readers));
        };
        auto indexOf = [&](std::uint64_t count) { return std::min(count - m_options.minCount, kCountFiles); };
        auto cost = [](const std::pair<std::uint64_t, std::uint64_t>& sizes) {
            return sizes.first * sizeof(PhraseRow) + sizes.second;
        };
        std::uint64_t total = 0;
        for (const auto& [count, sizes] : counts)
            total += cost(sizes);
        if (!m_sink || total <= m_orderShare) {
            PhraseRows rows = placeRows(counts, [&](auto&& place) {
                for (std::size_t index = 0; index <= kCountFiles; ++index) {
                    TallyMerge merge = openAll(index);
                    while (merge.next())
                        place(merge.phrase(), merge.count());
                }
            });
            if (m_sink) {
                for (const PhraseRow& row : rows)
                    m_sink->row(row);
            } else {
                m_result.rows = std::move(rows);
            }
            return;
        }
        CountsAhead ahead(*this, counts, openAll);
        for (auto group = counts.begin(); group != counts.end() && !checkCancelled();) {
            if (indexOf(group->first) < kCountFiles) {
                if (const CountsAhead::Rows* rows = ahead.rowsOf(indexOf(group->first))) {
                    for (std::size_t r = 0, from = 0; r < rows->ends.size(); from = rows->ends[r++]) {
                        const std::string_view phrase(rows->text.data() + from, rows->ends[r] - from);
                        m_sink->row(PhraseRow{phrase, wordsOf(phrase), group->first});
                    }
                    ahead.done(indexOf(group->first));
                    ++group;
                    continue;
                }
                TallyMerge merge = openAll(indexOf(group->first));
                for (std::uint64_t n = 0; merge.next(); ++n) {
                    m_sink->row(PhraseRow{merge.phrase(), wordsOf(merge.phrase()), merge.count()});
                    if ((n & 0xFFFF) == 0)
                        stepDone(0x10000);
                }
                ++group;
                continue;
            }
            auto end = std::next(group);
            std::uint64_t bytes = cost(group->second);
            while (end != counts.end() && bytes + cost(end->second) <= m_orderShare)
                bytes += cost((end++)->second);
            const std::uint64_t low = group->first;
            const std::uint64_t high = std::prev(end)->first;
            TallyMerge merge = openAll(kCountFiles);
            if (bytes > m_orderShare) {
                for (std::uint64_t n = 0; merge.next(); ++n) {
                    if (merge.count() == low)
                        m_sink->row(PhraseRow{merge.phrase(), wordsOf(merge.phrase()), low});
                    if ((n & 0xFFFF) == 0)
                        stopPoint();
                }
            } else {
                const std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> part(group, end);
                const PhraseRows rows = placeRows(part, [&](auto&& place) {
                    while (merge.next())
                        if (merge.count() >= low && merge.count() <= high)
                            place(merge.phrase(), merge.count());
                });
                for (const PhraseRow& row : rows)
                    m_sink->row(row);
            }
            group = end;
        }
    }

    // The rows of the given counts in table order. feed(place) calls place(phrase, count)
    // for each of them, those of one count in phrase order.
    template <typename Feed>
    PhraseRows placeRows(const std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>& counts, Feed&& feed)
    {
        absl::flat_hash_map<std::uint64_t, std::uint64_t> next;
        std::uint64_t rowCount = 0, byteCount = 0;
        for (const auto& [count, sizes] : counts) {
            next[count] = rowCount;
            rowCount += sizes.first;
            byteCount += sizes.second;
        }
        PhraseRows rows;
        const std::span<PhraseRow> out = rows.appendRows(rowCount);
        auto block = std::make_unique<char[]>(std::max<std::uint64_t>(byteCount, 1));
        char* free = block.get();
        const char* const end = free + byteCount;
        std::uint64_t placed = 0;
        feed([&](std::string_view phrase, std::uint64_t count) {
            if ((++placed & 0xFFFF) == 0)
                stepDone(0x10000);
            // The files read here were checked when they were merged; rows that would not fit
            // where the merge counted them are refused rather than written past the end.
            const auto slot = next.find(count);
            if (slot == next.end() || slot->second >= rowCount || phrase.size() > std::uint64_t(end - free))
                throw std::runtime_error("the merged tally files changed while the rows were ordered");
            std::memcpy(free, phrase.data(), phrase.size());
            out[slot->second++] = PhraseRow{std::string_view(free, phrase.size()), wordsOf(phrase), count};
            free += phrase.size();
        });
        rows.adoptBlock(std::move(block));
        return rows;
    }

    // The run's own thread only.
    bool checkCancelled()
    {
        if (!m_result.cancelled && (m_control.stopRequested() || m_observer->cancelled()))
            m_result.cancelled = true;
        return m_result.cancelled;
    }

    // Takes pieces for the next batch, reading further files as needed, until the batch holds
    // batchBytes of text. A file larger than that is read and decoded a piece at a time, so
    // memory stays within a few batches whatever the size of the files. Returns false when
    // nothing is left (or cancelled).
    bool fillBatch()
    {
        m_segments.clear();
        std::size_t bytes = 0;
        while (bytes < m_batchBytes && m_segments.size() < m_options.batchPieces) {
            if (m_queue.empty()) {
                if (checkCancelled())
                    break;
                if (m_big)
                    readBigPiece();
                else if (m_groupNext < m_group.size())
                    takeGroup();
                else if (m_nextFile < m_paths.size())
                    readNextFiles();
                else
                    break;
                continue;
            }
            bytes += m_queue.front().text.size();
            m_segments.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        return !m_segments.empty() && !m_result.cancelled;
    }

    // A file that was read ahead: its decoded text, or nothing yet when it is larger.
    struct Read {
        std::optional<FileBytes> file;  // empty: a larger file
        std::string text;                // decoded
        std::size_t bytes = 0;           // as read, before decoding
    };

    static void decode(Read& read)
    {
        if (!read.file->unreadable) {
            read.bytes = read.file->bytes.size();
            read.text = decodeToUtf8(std::move(read.file->bytes));
        }
    }

    void report(const FileProblem& problem)
    {
        m_result.problems.push_back(problem);
        m_observer->fileFailed(problem);
    }

    void fileDone(std::size_t index)
    {
        ++m_progress.filesDone;
        m_observer->progress(m_progress);
        m_nextFile = index + 1;
    }

    // Reads and decodes the next files on all threads at once, about a batch of them; a file
    // larger than a thread's share of that (or than a piece) is read alone when its turn
    // comes. Each thread goes past the batch by one file at most, so a group holds at most
    // two batches.
    void readNextFiles()
    {
        constexpr std::size_t kGroupFiles = 1024;
        const std::size_t kGroupBytes = std::max<std::size_t>(4u << 20, m_batchBytes);
        const std::size_t kSmallFile = std::min<std::size_t>(m_pieceBytes, std::max<std::size_t>(1u << 20, kGroupBytes / m_threads));

        const std::size_t first = m_nextFile;
        const std::size_t end = std::min(m_paths.size(), first + kGroupFiles);
        m_group.assign(end - first, Read{});
        std::atomic<std::size_t> next{first};
        std::atomic<std::size_t> groupBytes{0};
        onThreads(m_threads, [&](unsigned) {
            for (std::size_t i; groupBytes < kGroupBytes && (i = next++) < end;) {
                Read& read = m_group[i - first];
                read.file = readFileUpTo(m_paths[i], kSmallFile, m_options.readBlock, m_options.readHook);
                if (read.file) {
                    decode(read);
                    groupBytes += read.bytes;
                }
            }
        });
        m_group.resize(std::min(next.load(), end) - first);
        m_groupFirst = first;
        m_groupNext = 0;
        takeGroup();
    }

    // Takes the files read ahead in list order, until a larger one has to be read in pieces.
    void takeGroup()
    {
        for (; m_groupNext < m_group.size(); ++m_groupNext) {
            if (checkCancelled())
                return;
            Read& read = m_group[m_groupNext];
            const std::size_t index = m_groupFirst + m_groupNext;
            if (!read.file && openLarge(index, read)) {
                ++m_groupNext;
                return;
            }
            if (read.file->problem)
                report(*read.file->problem);
            if (!read.file->unreadable) {
                m_progress.bytesRead += read.bytes;
                m_texts.push_back(std::move(read.text));
                cutIntoSegments(m_texts.back(), m_textBase + m_texts.size() - 1);
            }
            read = {};
            fileDone(index);
        }
        m_group.clear();
        m_groupNext = 0;
    }

    // A file too large to read ahead. One that fits in a piece is read whole into `read`;
    // a larger one has its encoding found by a first pass over its bytes and is then read
    // and decoded piece by piece (returns true).
    bool openLarge(std::size_t index, Read& read)
    {
        auto opened = InputFile::open(m_paths[index]);
        if (auto* problem = std::get_if<FileProblem>(&opened)) {
            read.file = FileBytes{{}, std::move(*problem), true};
            return false;
        }
        InputFile& file = std::get<InputFile>(opened);
        if (file.size() <= m_pieceBytes) {
            read.file = readWholeFile(m_paths[index], m_options.readBlock, m_options.readHook);
            decode(read);
            return false;
        }
        std::string head;
        if (auto problem = file.read(head, EncodingDetector::kDetectionHead, m_options.readBlock)) {
            read.file = FileBytes{{}, std::move(*problem), true};
            return false;
        }
        EncodingDetector detector(head, file.size());
        std::string piece = std::move(head);
        while (detector.needed() && !file.atEnd()) {
            if (checkCancelled())
                return true;
            if (auto problem = file.read(piece, m_pieceBytes, m_options.readBlock)) {
                read.file = FileBytes{{}, std::move(*problem), true};
                return false;
            }
            const std::size_t end = file.atEnd() ? piece.size() : std::max<std::size_t>(pieceEnd(piece, Encoding::Utf8), 1);
            detector.add(std::string_view(piece).substr(0, end));
            piece.erase(0, end);
        }
        if (!piece.empty())
            detector.add(piece);
        file.rewind();
        m_big.emplace(LargeFile{std::move(file), detector.result(), index, true, false, {}, {}});
        return true;
    }

    // Reads, decodes and cuts the next piece of the large file. A piece ends after its last
    // line break, or inside a very long line after its last space; the rest waits for the
    // next piece.
    void readBigPiece()
    {
        LargeFile& big = *m_big;
        std::string raw = std::move(big.raw);
        const std::size_t before = raw.size();
        if (auto problem = big.file.read(raw, m_pieceBytes, m_options.readBlock, m_options.readHook)) {
            // What was counted of the file stays counted; the rest of it is left out.
            report(*problem);
            const std::size_t index = big.index;
            m_big.reset();
            fileDone(index);
            return;
        }
        m_progress.bytesRead += raw.size() - before;
        const bool atEnd = big.file.atEnd();
        std::size_t end = raw.size();
        if (!atEnd) {
            end = pieceEnd(raw, big.decoding.detected.encoding);
            if (end == 0) {
                big.raw = std::move(raw);
                return;
            }
        }
        big.raw = raw.substr(end);
        raw.resize(end);
        // The text not counted yet grows in place and only its new part is searched, so that
        // a word or line of any length costs time in proportion to its length, and memory
        // once beside the bytes read: the text kept holds no line break, and after a cut at a
        // space (or none) no space either.
        const std::size_t kept = big.text.size();
        big.text += decodePiece(raw, big.decoding, big.first);
        big.first = false;
        raw = {};

        bool endsLine = true;
        std::string text;
        if (atEnd) {
            text = std::move(big.text);
            big.text.clear();
        } else {
            const std::string_view fresh = std::string_view(big.text).substr(kept);
            std::size_t cut = 0;  // the text counted now ends there
            if (const std::size_t lineEnd = fresh.find_last_of("\n\r"); lineEnd != std::string_view::npos) {
                cut = kept + lineEnd + 1;
                big.textHasSpaces = true;
            } else {
                endsLine = false;
                if (const std::size_t space = fresh.find_last_of(" \t"); space != std::string_view::npos)
                    cut = kept + space + 1;
                else if (const std::size_t older = big.textHasSpaces ? std::string_view(big.text).substr(0, kept).find_last_of(" \t")
                                                                     : std::string_view::npos;
                         older != std::string_view::npos)
                    cut = older + 1;
                big.textHasSpaces = false;
            }
            // Without a break or a space the piece is one word that goes on: keep it all.
            if (cut > 0) {
                text = std::move(big.text);
                big.text = text.substr(cut);
                text.resize(cut);
            }
        }
        if (!text.empty()) {
            m_texts.push_back(std::move(text));
            cutIntoSegments(m_texts.back(), m_textBase + m_texts.size() - 1, big.midLine, endsLine);
            big.midLine = !endsLine;
        }
        if (atEnd) {
            if (auto changed = big.file.changed())
                report(*changed);
            const std::size_t index = big.index;
            m_big.reset();
            fileDone(index);
        } else {
            m_observer->progress(m_progress);
        }
    }

    // Frees the texts whose pieces have all been counted.
    void releaseDoneTexts()
    {
        const std::size_t firstNeeded = m_queue.empty() ? m_textBase + m_texts.size() : m_queue.front().file;
        while (m_textBase < firstNeeded && !m_texts.empty()) {
            m_texts.pop_front();
            ++m_textBase;
        }
    }

    static bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

    // Cuts a text into pieces for the threads. `continuesLine`: the text starts in the middle
    // of a line; `lastEndsLine`: its last line ends with it.
    void cutIntoSegments(std::string_view text, std::size_t file, bool continuesLine = false,
                         bool lastEndsLine = true)
    {
        const std::size_t piece = std::max<std::size_t>(1, m_segmentBytes);
        std::size_t start = 0;
        bool continues = continuesLine;
        while (start < text.size()) {
            std::size_t end = text.size();
            bool endsLine = lastEndsLine;
            if (start + piece < text.size()) {
                // A line break is looked for a little past the piece's size only: scanning a
                // very long line to its end for every piece would take quadratic time.
                const std::size_t limit = std::min(text.size(), start + 4 * piece);
                end = nextLineStart(text.substr(0, limit), start + piece);
                if (end == limit && limit < text.size() && !isLineBreak(text[limit - 1])) {
                    // A very long line: cut after the next space or tab instead, or where the
                    // word running there ends its line.
                    std::size_t cut = start + piece;
                    while (cut < text.size() && text[cut] != ' ' && text[cut] != '\t' && !isLineBreak(text[cut]))
                        ++cut;
                    if (cut == text.size() || isLineBreak(text[cut])) {
                        end = nextLineStart(text.substr(0, std::min(text.size(), cut + 2)), cut);
                    } else {
                        end = cut + 1;
                        // A cut at the very end of the text is the text's own end.
                        endsLine = end == text.size() && lastEndsLine;
                    }
                }
            }
            m_queue.push_back(Segment{text.substr(start, end - start), file, continues, endsLine, {}});
            continues = !endsLine;
            start = end;
        }
    }

    void countBatch()
    {
        if (m_segments.empty())
            return;
        const unsigned workers =
            static_cast<unsigned>(std::min<std::size_t>(m_threads, m_segments.size()));

        std::atomic<std::size_t> nextSegment{0};
        std::atomic<bool> stop{false};
        onThreads(workers, [&](unsigned t) {
            WordResolver& resolver = *m_resolvers[t];
            for (std::size_t s; !stop && (s = nextSegment++) < m_segments.size();) {
                Segment& segment = m_segments[s];
                segment.tokens.reserve(segment.text.size() / 5);
                tokenizeDeferred(segment.text, resolver, segment.tokens, segment.endsLine);
                if (t == 0 && checkCancelled())
                    stop = true;
            }
            // The new words of all of this thread's pieces are looked up together.
            resolver.settle();
        }, &stop);
        if (checkCancelled())
            return;

        if (m_sorted) {
            // The words are kept in order; they are counted at the end, all lengths at once.
            // Where each piece's words go is worked out first, so that they are copied on all
            // threads; a line whose last piece holds no word still ends there.
            std::vector<std::size_t> at(m_segments.size() + 1);
            std::size_t size = m_allTokens.size();
            bool open = size > 0 && m_allTokens.back() != kLineEnd;  // the last word kept is not a line end
            for (std::size_t s = 0; s < m_segments.size(); ++s) {
                const std::vector<WordId>& tokens = m_segments[s].tokens;
                at[s] = size;
                size += tokens.size();
                if (!tokens.empty())
                    open = tokens.back() != kLineEnd;
                if (m_segments[s].endsLine && open) {
                    ++size;
                    open = false;
                }
            }
            at.back() = size;
            m_allTokens.resize(size);
            std::atomic<std::size_t> next{0};
            onThreads(workers, [&](unsigned) {
                for (std::size_t s; (s = next++) < m_segments.size();) {
                    WordId* out = std::copy(m_segments[s].tokens.begin(), m_segments[s].tokens.end(), m_allTokens.data() + at[s]);
                    if (out != m_allTokens.data() + at[s + 1])
                        *out = kLineEnd;
                    m_segments[s].tokens = {};
                }
            });
            return;
        }
        // Every thread reads every line but counts only the phrases of its own partition.
        onThreads(m_threads, [&](unsigned p) {
            for (std::size_t s = 0; s < m_segments.size() && !stop; ++s) {
                const Segment& segment = m_segments[s];
                for (std::size_t k = 0; k < m_lengths.size(); ++k)
                    countSegment(segment, *m_tables[p][k], m_lengths[k].second, m_carry[p][k]);
                if (p == 0 && checkCancelled())
                    stop = true;
            }
        }, &stop);
    }

    // Counts the lines of one piece. A line cut by a piece boundary continues from `carry`, the
    // last words of its earlier part (fewer than the phrase length, so no phrase is counted
    // twice), and leaves its own last words there for the next piece.
    static void countSegment(const Segment& segment, PhraseTable& table, std::uint32_t weight,
                             std::vector<WordId>& carry)
    {
        std::span<const WordId> tokens = segment.tokens;
        if (!segment.continuesLine)
            carry.clear();
        auto lineEnd = [&tokens] { return std::find(tokens.begin(), tokens.end(), kLineEnd) - tokens.begin(); };
        if (!carry.empty()) {
            // The rest of the line begun in an earlier piece.
            const auto end = static_cast<std::size_t>(lineEnd());
            carry.insert(carry.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end));
            table.addLine(carry, weight);
            if (end == tokens.size()) {
                keepTail(carry, carry, table.length());
                return;
            }
            carry.clear();
            tokens = tokens.subspan(end + 1);
        }
        // Whole lines, then the start of a line the next piece goes on with.
        std::size_t whole = tokens.size();
        if (!segment.endsLine) {
            while (whole > 0 && tokens[whole - 1] != kLineEnd)
                --whole;
        }
        table.addLines(tokens.first(whole), weight);
        if (!segment.endsLine) {
            const auto rest = tokens.subspan(whole);
            table.addLine(rest, weight);
            keepTail(carry, rest, table.length());
        }
    }

    // carry = the last length-1 words of line (line may be carry itself).
    static void keepTail(std::vector<WordId>& carry, std::span<const WordId> line, int length)
    {
        const std::size_t keep = std::min<std::size_t>(line.size(), static_cast<std::size_t>(length - 1));
        std::vector<WordId> tail(line.end() - static_cast<std::ptrdiff_t>(keep), line.end());
        carry = std::move(tail);
    }

    // Writes the kept words out as sorted runs: their positions sorted by the words that
    // follow them, in the words' phrase order, give every phrase of every length once with
    // its count, in phrase order for each length. The runs go to tally files split by
    // partition and length; counting then starts again with no words and a new dictionary.
    // A line that goes on in the next batch is kept for the next run. Returns false, having
    // done nothing, where an unfinished line holds most of the words.
    bool spillSorted()
    {
        if (m_lengths.empty()) {
            m_allTokens = {};
            return true;
        }
        std::size_t lineStart = m_allTokens.size();
        if (!m_allTokens.empty() && m_allTokens.back() != kLineEnd) {
            while (lineStart > 0 && m_allTokens[lineStart - 1] != kLineEnd)
                --lineStart;
            if (lineStart < m_allTokens.size() / 2)
                return false;
        }
        std::vector<std::string> openLine;
        for (std::size_t i = lineStart; i < m_allTokens.size(); ++i)
            openLine.emplace_back(m_words->word(m_allTokens[i]));
        m_allTokens.resize(lineStart);

        beginStep(CountPhase::Spilling, 0);  // countSortedInto() tells the total
        tempFolder();  // made here, before the threads that write into it
        chooseCompression();
        const std::size_t number = m_result.spills++;
        writingTallies([&] {
            std::vector<std::uint32_t> rankOf = rankWords(*m_words, m_threads);
            // Each word becomes its place as an inner word, which is its place in phrase order
            // for every length when no word holds a byte below the space. The words are laid
            // out in that order, each with the space that joins it to the next (the word of
            // place r at innerAt[r] up to innerAt[r + 1]): the phrases come in that order, so
            // their words are read from memory mostly front to back.
            const WordId ids = m_words->idLimit();
            std::vector<std::uint64_t> innerAt(2 * std::size_t(ids) + 2, 0);
            onThreads(m_threads, [&](unsigned t) {
                for (WordId id = ids * std::uint64_t(t) / m_threads; id < ids * std::uint64_t(t + 1) / m_threads; ++id)
                    if (m_words->has(id))
                        innerAt[rankOf[2 * std::size_t(id) + 1] + 1] = m_words->word(id).size() + 1;
            });
            for (std::size_t r = 1; r < innerAt.size(); ++r)
                innerAt[r] += innerAt[r - 1];
            auto inner = std::make_unique<char[]>(innerAt.back() + 1);
            onThreads(m_threads, [&](unsigned t) {
                for (WordId id = ids * std::uint64_t(t) / m_threads; id < ids * std::uint64_t(t + 1) / m_threads; ++id)
                    if (m_words->has(id)) {
                        const std::string_view word = m_words->word(id);
                        char* at = inner.get() + innerAt[rankOf[2 * std::size_t(id) + 1]];
                        std::memcpy(at, word.data(), word.size());
                        at[word.size()] = ' ';
                    }
            });
            // The places of words that hold a byte below the space.
            std::vector<bool> control(m_words->holdsControlBytes() ? innerAt.size() : 0);
            if (!control.empty())
                for (WordId id = 0; id < ids; ++id)
                    if (m_words->has(id))
                        control[rankOf[2 * std::size_t(id) + 1]] = WordDict::hasControlByte(m_words->word(id));
            onThreads(m_threads, [&](unsigned t) {
                const std::size_t from = m_allTokens.size() * t / m_threads, to = m_allTokens.size() * (t + 1) / m_threads;
                for (std::size_t i = from; i < to; ++i)
                    if (m_allTokens[i] != kLineEnd)
                        m_allTokens[i] = rankOf[2 * std::size_t(m_allTokens[i]) + 1];
            });
            rankOf = {};
            std::vector<std::size_t> lengthIndex(static_cast<std::size_t>(m_lengths.back().first) + 1, 0);
            for (std::size_t k = 0; k < m_lengths.size(); ++k)
                lengthIndex[static_cast<std::size_t>(m_lengths[k].first)] = k;
            // Writers [thread][partition * lengths + length].
            const std::size_t perThread = m_partitions * m_lengths.size();
            std::vector<std::vector<std::unique_ptr<TallyWriter>>> writers(m_threads);
            for (unsigned t = 0; t < m_threads; ++t)
                for (unsigned q = 0; q < m_partitions; ++q)
                    for (std::size_t k = 0; k < m_lengths.size(); ++k)
                        writers[t].push_back(std::make_unique<TallyWriter>(
                            runPath("run", number, q, 1000000 + t * m_lengths.size() + k), header(q), m_mergeBuffer));
            // Where a word holds a byte below the space, its place as a phrase's last word can
            // differ from its place as an inner word: among the phrases that share all words but
            // the last, which come together, one whose last word is another's followed by such
            // a byte comes first but belongs after it. So from the first phrase of a group
            // whose last word holds such a byte on, the group's phrases are put in order by
            // their text before writing; those before it are already in place.
            const bool regroup = !control.empty();
            struct Group {
                std::vector<WordId> head;  // the words but the last
                std::vector<std::pair<std::string, std::uint64_t>> phrases;
            };
            std::vector<std::vector<Group>> groups(m_threads, std::vector<Group>(regroup ? perThread : 0));
            auto writeGroup = [&](unsigned t, std::size_t i) {
                auto& phrases = groups[t][i].phrases;
                if (phrases.empty())
                    return;
                std::sort(phrases.begin(), phrases.end());
                for (const auto& [text, count] : phrases)
                    writers[t][i]->add(text, count);
                phrases.clear();
            };
            // The phrases come in order, so each mostly shares its first words with the one
            // before: their text is kept and only the words after them are added. Each
            // thread's is on cache lines of its own.
            struct alignas(64) Text {
                std::vector<WordId> words;
                std::vector<std::size_t> ends;  // of each word's text and the space after it
                std::string text;
            };
            std::vector<Text> texts(m_threads);
            auto write = [&](unsigned t, std::span<const WordId> phrase, std::uint64_t count) {
                Text& last = texts[t];
                std::size_t same = 0;
                const std::size_t most = std::min(phrase.size(), last.words.size());
                while (same < most && phrase[same] == last.words[same])
                    ++same;
                last.words.resize(same);
                last.ends.resize(same);
                last.text.resize(same ? last.ends.back() : 0);
                for (std::size_t w = same; w < phrase.size(); ++w) {
                    last.text.append(inner.get() + innerAt[phrase[w]],
                                     innerAt[phrase[w] + 1] - innerAt[phrase[w]]);
                    last.words.push_back(phrase[w]);
                    last.ends.push_back(last.text.size());
                }
                const std::string_view text(last.text.data(), last.text.size() - 1);
                const unsigned q = m_partitions == 1 ? 0 : phrasePartition(text, m_partitions);
                const std::size_t i = q * m_lengths.size() + lengthIndex[phrase.size()];
                if (!regroup) {
                    writers[t][i]->add(text, count);
                    return;
                }
                // Only a group whose phrases are being held back needs its
                // words compared.
                Group& group = groups[t][i];
                const auto head = phrase.first(phrase.size() - 1);
                if (!group.phrases.empty() && !std::equal(head.begin(), head.end(), group.head.begin(), group.head.end()))
                    writeGroup(t, i);
                if (group.phrases.empty()) {
                    if (!control[phrase.back()]) {
                        writers[t][i]->add(text, count);
                        return;
                    }
                    group.head.assign(head.begin(), head.end());
                }
                group.phrases.emplace_back(std::string(text), count);
            };
            // The places of the words of the phrases a few ahead, then nearer, their texts are
            // fetched first: those words are all over the dictionary. (A phrase's first word
            // mostly began the phrases before it too.)
            countSortedInto(m_allTokens, m_lengths, 1, m_threads, [&](unsigned t, std::span<const SortedPhrase> phrases) {
                for (std::size_t p = 0; p < phrases.size(); ++p) {
                    if (p + 8 < phrases.size())
                        for (const WordId word : phrases[p + 8].phrase().subspan(1))
                            __builtin_prefetch(&innerAt[word]);
                    if (p + 4 < phrases.size())
                        for (const WordId word : phrases[p + 4].phrase().subspan(1))
                            __builtin_prefetch(inner.get() + innerAt[word]);
                    write(t, phrases[p].phrase(), phrases[p].count);
                }
            });
            // Each thread's phrases of two words or more all come before the next thread's,
            // since its first words do (a single word's place can differ from its place as an
            // inner word): the files of one partition and length are then read one after the
            // other, as one run.
            for (std::size_t i = 0; i < perThread; ++i) {
                const std::size_t k = i % m_lengths.size();
                const std::string* first = nullptr;
                for (unsigned t = 0; t < m_threads; ++t) {
                    if (regroup)
                        writeGroup(t, i);
                    writers[t][i]->finish();
                    const std::string& path = writers[t][i]->path();
                    m_spilled[t] += std::filesystem::file_size(path);
                    m_spilledPlain[t] += writers[t][i]->plainBytes();
                    if (first && m_lengths[k].first > 1) {
                        m_followers[*first].push_back(path);
                        continue;
                    }
                    first = &path;
                    m_runs[i / m_lengths.size()].push_back(path);
                    m_runLength[path] = k;
                }
            }
        });
        m_result.spilledBytes = 0;
        for (const std::uint64_t bytes : m_spilled)
            m_result.spilledBytes += bytes;
        spillDone();
        m_allTokens = {};
        resetWords();
        for (const std::string& word : openLine) {
            const std::size_t hash = WordDict::hash(word);
            std::lock_guard lock(m_words->lockOf(WordDict::shardOf(hash)));
            m_allTokens.push_back(m_words->intern(word, hash).id);
        }
        setPhase(CountPhase::Reading);
        return true;
    }

    // The words kept so far no longer fit beside their sort: they are counted into tables a
    // batch's worth at a time, the tables written out whenever they are full, and from now on
    // the tables take the words of every batch.
    void tallyInTables()
    {
        const GrowingArray<WordId> kept = std::move(m_allTokens);
        m_allTokens = {};
        m_sorted = false;
        const std::size_t step = std::max<std::size_t>(1, m_batchBytes / 4);
        for (std::size_t at = 0; at < kept.size() && !checkCancelled(); at += step) {
            Segment part;
            const std::size_t end = std::min(kept.size(), at + step);
            part.tokens.assign(kept.begin() + at, kept.begin() + end);
            // A line cut here goes on in the next part (or the next batch).
            part.continuesLine = at > 0 && kept[at - 1] != kLineEnd;
            part.endsLine = part.tokens.back() == kLineEnd;
            std::atomic<bool> stop{false};
            onThreads(m_threads, [&](unsigned p) {
                for (std::size_t k = 0; k < m_lengths.size(); ++k)
                    countSegment(part, *m_tables[p][k], m_lengths[k].second, m_carry[p][k]);
            }, &stop);
            // The kept words still need this dictionary: it is replaced at the next spill.
            if (tallyBytes() > tallyShare())
                spill(false, end < kept.size());
        }
    }

    std::vector<RepeatedPhrases> repeatedSorted()
    {
        // The room the words grew into is given back before their sort takes its share.
        m_allTokens.shrinkToFit();
        beginStep(CountPhase::Counting, 0);  // countSorted() tells the total
        std::vector<RepeatedPhrases> parts =
            countSorted(m_allTokens, m_lengths, m_options.minCount, m_threads, &m_result.distinctPhrases);
        m_allTokens = {};
        return parts;
    }

    std::vector<RepeatedPhrases> repeatedInTables()
    {
        // Each partition takes the ids of its repeated phrases out of its tables and frees
        // them before the rows are ordered.
        std::vector<RepeatedPhrases> parts(m_threads);
        for (const auto& partition : m_tables)
            for (const auto& table : partition)
                m_result.distinctPhrases += table->size();
        // A pass over the tables, quick beside the ordering: no part of it is told.
        beginStep(CountPhase::Counting, 0);
        onThreads(m_threads, [&](unsigned p) {
            for (const auto& table : m_tables[p]) {
                std::uint64_t found = 0;
                table->visit(m_options.minCount, [&](std::span<const WordId> ids, std::uint64_t count) {
                    if ((++found & 0xFFFF) == 0)
                        stopPoint();
                    parts[p].add(ids.data(), static_cast<std::uint32_t>(ids.size()), count);
                });
            }
            m_tables[p].clear();
        });
        return parts;
    }

    std::span<const std::string> m_paths;
    const CountOptions& m_options;
    CountObserver m_silent;
    CountObserver* m_observer;
    RowSink* m_sink;
    unsigned m_threads = 1;
    unsigned m_partitions = 1;  // of the phrases in tally files
    std::span<const std::string> m_outputs;        // the tally goes to these files instead of rows
    absl::flat_hash_set<std::string> m_inputs;     // tally files given to merge, kept as they are
    std::vector<std::pair<int, std::uint32_t>> m_lengths;  // length, weight
    std::uint64_t m_batchBytes = 0;
    std::uint64_t m_segmentBytes = 0;
    std::uint64_t m_tallyRest = 0;    // the budget beside the text of a batch
    std::uint64_t m_orderShare = 0;   // for merging and for the rows in table order
    std::uint64_t m_mergeBuffer = 0;  // per tally file read or written
    std::string m_tempBase;
    RunFolder m_runFolder;
    std::filesystem::path m_tempFolder;
    bool m_compress = false;          // the run being written is compressed
    std::uint64_t m_textTotal = 0;    // the size of the files, as the first spill found it
    std::uint64_t m_readAtSpill = 0;  // text read when the last spill ended
    std::vector<std::vector<std::string>> m_runs;  // [partition]: sorted runs on disk
    // Of our own runs: the index of the one length whose phrases each holds.
    absl::flat_hash_map<std::string, std::size_t> m_runLength;
    // Of our own runs: the files read after one, as part of the same run.
    absl::flat_hash_map<std::string, std::vector<std::string>> m_followers;
    std::vector<std::uint64_t> m_spilled;          // [thread]: bytes written to runs
    std::vector<std::uint64_t> m_spilledPlain;     // [thread]: what they would take uncompressed
    std::unique_ptr<WordDict> m_words = std::make_unique<WordDict>();
    std::vector<std::unique_ptr<WordResolver>> m_resolvers;  // one per thread
    std::vector<std::vector<std::unique_ptr<PhraseTable>>> m_tables;  // [partition][length]
    std::deque<std::string> m_texts;  // files whose pieces are not all counted yet
    std::size_t m_textBase = 0;        // file index of m_texts.front()
    std::size_t m_nextFile = 0;
    std::deque<Segment> m_queue;       // pieces waiting for a batch
    std::vector<Read> m_group;         // files read ahead
    std::size_t m_groupFirst = 0;      // the index of m_group[0] in the list
    std::size_t m_groupNext = 0;       // the next of m_group to take
    // The large file being read piece by piece.
    struct LargeFile {
        InputFile file;
        Decoding decoding;
        std::size_t index;
        bool first = true;      // its first piece, with any byte-order mark, is still to come
        bool midLine = false;   // the last piece ended inside a line
        std::string raw;        // bytes read but not decoded yet: the start of a character
        std::string text;       // text decoded but not counted yet: the end of a line
        bool textHasSpaces = false;  // text may hold a space or a tab (never a line break)
    };
    std::optional<LargeFile> m_big;
    bool m_sorted = false;             // words kept for one sort at the end instead of tables
    GrowingArray<WordId> m_allTokens;  // those words, each line ended by kLineEnd
    std::uint64_t m_pieceBytes = 0;
    std::vector<Segment> m_segments;   // the current batch
    std::vector<std::vector<std::vector<WordId>>> m_carry;  // [partition][length]
    CountProgress m_progress;
    RunControl m_control{*m_observer, m_progress};
    CountResult m_result;
};

}  // namespace

bool rowOrder(const PhraseRow& a, const PhraseRow& b)
{
    if (a.count != b.count)
        return a.count < b.count;
    // memcmp compares unsigned bytes, so the order of UTF-8 text is the order of code points.
    const int c = std::memcmp(a.phrase.data(), b.phrase.data(), std::min(a.phrase.size(), b.phrase.size()));
    if (c != 0)
        return c < 0;
    return a.phrase.size() < b.phrase.size();
}

CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer, RowSink* sink)
{
    Run run(paths, options, observer, sink);
    return run.run();
}

CountResult countToTallyFiles(std::span<const std::string> paths, const CountOptions& options,
                              std::span<const std::string> outputs, CountObserver* observer)
{
    if (outputs.empty())
        throw std::invalid_argument("countToTallyFiles: no output file");
    Run run(paths, options, observer, nullptr, static_cast<unsigned>(outputs.size()));
    return run.runToFiles(outputs);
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
    return run.runFromFiles(filesOf);
}

}  // namespace tallyweave::engine
