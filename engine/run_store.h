// The sorted runs of a counting run on disk: its private temporary folder, the name of every
// file in it, whether runs are compressed, which runs each partition has, and opening and
// removing them. Tally files given to merge join the runs but are never removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "engine/count_plan.h"
#include "engine/count_types.h"
#include "engine/run_folder.h"
#include "engine/run_merger.h"
#include "engine/run_progress.h"
#include "engine/tally_file.h"

namespace tallyweave::engine {

class RunStore : public RunSource {
public:
    // paths: the files counted, whose sizes tell how much text is still to come.
    RunStore(std::span<const std::string> paths, const CountOptions& options, const CountPlan& plan,
             RunProgress& progress);
    ~RunStore() override;
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // The private folder, made and locked on first use, so that a later run can remove it if
    // this one is killed. Made before the threads that write into it start.
    const std::filesystem::path& folder();

    // A spill starts: the folder is made, and whether its runs are compressed is decided from
    // the tally's size. Returns the spill's number.
    std::size_t beginSpill(std::uint64_t tallyBytes);
    // The spill's files are written and recorded.
    void endSpill();

    // Every file's name: KIND-NUMBER-ITEM-pPARTITION.tally.
    // A spilled table's run: of length index k, written by thread t.
    std::string tableRunPath(std::size_t spill, unsigned partition, std::size_t k, unsigned thread);
    // A run of kept words' phrases: thread t's phrases of length index k, numbered apart from
    // the tables' runs.
    std::string tokenRunPath(std::size_t spill, unsigned partition, unsigned thread, std::size_t k);
    // A merge of too many runs at once: the round-th of task `task`.
    std::string mergedPath(std::size_t round, unsigned partition, std::size_t task);
    // The repeated phrases of a merge task: those of one count (index) or of the rest.
    std::string repeatedPath(std::size_t index, unsigned partition, std::size_t task);

    TallyHeader header(unsigned partition) const;
    // A writer for a file of the run, with the header of its partition.
    std::unique_ptr<TallyWriter> writer(std::string path, unsigned partition) const;
    // Thread `thread` finished a run's file: its size counts among the spilled bytes.
    void written(unsigned thread, const TallyWriter& writer);
    // A finished run of length index k joins its partition's runs ...
    void addRun(unsigned partition, const std::string& path, std::size_t k);
    // ... or is read right after `first`, as part of the same run.
    void follow(const std::string& first, const std::string& path);
    // Tally files written elsewhere, given[partition] those of each partition, are merged as runs.
    void addGiven(std::vector<std::vector<std::string>> given);
    bool hasGiven() const { return !m_given.empty(); }

    // A disk that fills under a tally file is named by the folder the user gave for it: the
    // temporary folder for the runs, the output's own folder for the tally files of a share.
    template <typename Work>
    void writing(Work&& work);

    // Each partition's runs as merge tasks, split by length where byLength: phrases of
    // different lengths never meet, and fewer files merge faster (tally files given to merge
    // hold all lengths). The largest first. The runs are handed over.
    std::vector<MergeTask> mergeTasks(bool byLength);
    // What the runs would take uncompressed, so far.
    std::uint64_t spilledPlain() const;

    std::vector<std::unique_ptr<TallyReader>> open(const std::vector<std::string>& runs,
                                                   unsigned partition) const override;
    std::unique_ptr<TallyWriter> intermediate(std::size_t round, unsigned partition, std::size_t task) override;
    // Removes the run's own files among `runs`; tally files given to merge stay.
    void remove(const std::vector<std::string>& runs) const override;

    std::size_t spills() const { return m_spills; }
    std::uint64_t spilledBytes() const { return m_spilledBytes; }
    bool compressed() const { return m_compressedAny; }

private:
    std::string path(const char* kind, std::size_t number, unsigned partition, std::size_t item);
    void chooseCompression(std::uint64_t tallyBytes);
    std::vector<std::string> runFiles(const std::string& path) const;
    [[noreturn]] void renameFullDisk(const TallyFileError& error) const;

    std::span<const std::string> m_paths;
    const CountOptions& m_options;
    const CountPlan& m_plan;
    RunProgress& m_progress;
    std::string m_base;
    RunFolder m_runFolder;
    std::filesystem::path m_folder;
    std::size_t m_spills = 0;
    bool m_compress = false;          // the run being written is compressed
    bool m_compressedAny = false;
    std::uint64_t m_textTotal = 0;    // the size of the files, as the first spill found it
    std::uint64_t m_readAtSpill = 0;  // text read when the last spill ended
    std::vector<std::uint64_t> m_spilled;       // [thread]: bytes written to runs
    std::vector<std::uint64_t> m_spilledPlain;  // [thread]: what they would take uncompressed
    std::uint64_t m_spilledBytes = 0;
    std::vector<std::vector<std::string>> m_runs;  // [partition]: sorted runs on disk
    // Of our own runs: the index of the one length whose phrases each holds.
    absl::flat_hash_map<std::string, std::size_t> m_runLength;
    // Of our own runs: the files read after one, as part of the same run.
    absl::flat_hash_map<std::string, std::vector<std::string>> m_followers;
    absl::flat_hash_set<std::string> m_given;  // tally files given to merge, kept as they are
};

template <typename Work>
void RunStore::writing(Work&& work)
{
    try {
        work();
    } catch (const TallyFileError& error) {
        renameFullDisk(error);
    }
}

}  // namespace tallyweave::engine
