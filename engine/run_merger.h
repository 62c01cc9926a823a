// The k-way merge of sorted runs on all threads: each task's runs become one stream in phrase
// order, each phrase once with its counts summed, handed to the task's output. Where more runs
// than can be read at once are given, groups of them are first merged into one run each. The
// merge knows nothing of where its runs come from: a RunSource opens and removes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/on_threads.h"
#include "engine/run_progress.h"
#include "engine/tally_file.h"
#include "engine/tally_runs.h"

namespace tallyweave::engine {

class RunSource {
public:
    virtual ~RunSource() = default;
    // Readers of the runs, in order: one stream each.
    virtual std::vector<std::unique_ptr<TallyReader>> open(const std::vector<std::string>& runs,
                                                           unsigned partition) const = 0;
    // A new run for the round-th group of task `task`.
    virtual std::unique_ptr<TallyWriter> intermediate(std::size_t round, unsigned partition, std::size_t task) = 0;
    // The runs are merged and no longer needed.
    virtual void remove(const std::vector<std::string>& runs) const = 0;
};

// The runs to merge into one stream: those of one partition, or of one length in it.
struct MergeTask {
    unsigned partition = 0;
    std::vector<std::string> runs;
    std::uint64_t bytes = 0;  // the size of the runs' files
};

// Merges the runs of each task on `threads` threads, taking at most fanIn runs at once.
// outputOf(i, partition) gives what takes the phrases of task i: add(phrase, count) for each,
// then finish(). The runs are removed once merged. The progress is told in bytes of phrases;
// a stop asked for ends the merge early, with `progress` cancelled.
template <typename OutputOf>
void mergeRuns(std::vector<MergeTask> tasks, RunSource& source, std::size_t fanIn, unsigned threads,
               RunProgress& progress, OutputOf&& outputOf)
{
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> nextTask{0};
    // Merges runs on thread t into out(phrase, count), then removes them; false when stopped.
    auto mergeInto = [&](unsigned t, unsigned q, const std::vector<std::string>& runs, auto&& out) {
        TallyMerge merge(source.open(runs, q));
        std::uint64_t bytes = 0;
        for (std::uint64_t n = 0; merge.next(); ++n) {
            out(merge.phrase(), merge.count());
            bytes += merge.phrase().size() + 2;
            if ((n & 0xFFFF) == 0) {
                stepDone(std::exchange(bytes, 0));
                if (progress.pollStop(t, stop))
                    return false;
            }
        }
        source.remove(runs);
        return true;
    };
    onThreads(threads, [&](unsigned t) {
        for (std::size_t i; !stop && (i = nextTask++) < tasks.size();) {
            const unsigned q = tasks[i].partition;
            std::vector<std::string>& runs = tasks[i].runs;
            for (std::size_t round = 0; runs.size() > fanIn; ++round) {
                const std::vector<std::string> group(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
                const std::unique_ptr<TallyWriter> merged = source.intermediate(round, q, i);
                if (!mergeInto(t, q, group, [&](std::string_view phrase, std::uint64_t count) { merged->add(phrase, count); }))
                    return;
                merged->finish();
                runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(fanIn));
                runs.push_back(merged->path());
            }
            auto output = outputOf(i, q);
            if (!mergeInto(t, q, runs, [&](std::string_view phrase, std::uint64_t count) { output.add(phrase, count); }))
                return;
            output.finish();
            runs.clear();
        }
    }, &stop);
}

}  // namespace tallyweave::engine
