// The count of one rank of a cluster job. Rank 0 has read the command line and walked the
// folders; the list is cut into shares of about equal bytes and each rank counts its shares
// into tally files with one partition per rank (phrases split by a hash of their text). The
// ranks exchange the partitions, so that rank q holds every share's tally of partition q; each
// rank merges its partition, keeps the repeated phrases and puts them in table order; rank 0
// merges the ranks' rows into the output. Everything the ranks say to each other goes through
// a Transport; everything the count needs of the program it runs in, through a RankHost.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/transport.h"
#include "engine/counter.h"

namespace tallyweave::cluster {

// How a job goes on once rank 0 has read its command line.
enum class JobStart : std::uint64_t {
    count = 0,
    noFiles = 1,    // nothing to count
    noLengths = 2,  // no phrase length left: a usage error
    failed = 3,     // rank 0 could not take the work folder or make the rows output; it said why
};

// Sends rank 0's `start` and `files` to every other rank, where they are filled in.
void shareJobStart(Transport& transport, JobStart& start, std::vector<std::string>& files);

struct ClusterJob {
    std::string program;             // names the program in its messages
    std::vector<std::string> files;  // the list, the same on every rank
    // The options of tallyweave-count; the memory budget is this rank's.
    engine::CountOptions options;
    std::string workFolder;  // where complete shares are kept for a job started again; empty: nowhere
    bool progress = false;   // rank 0 ends with a summary of the job
};

// What a rank's count needs of the program it runs in.
class RankHost {
public:
    virtual ~RankHost() = default;

    // Lines for the user: the rank's standard error. The count gives each line whole, in one
    // output, so that the lines of ranks that share a terminal or a log do not mix.
    virtual std::ostream& messages() = 0;
    // Makes the rank's private folder for its temporary files and returns its path. Asked
    // once, once the shares are planned.
    virtual std::string privateFolder() = 0;
    // Removes the rank's temporary files: its private folder, and rank 0's rows while they are
    // not complete. The rank fails.
    virtual void removeTemporaryFiles() = 0;
    // The signal that asked the job to stop, 0 while none did.
    virtual int stopSignal() = 0;
    // Follows the counting of the rank's shares; cancelled() once a signal asked to stop.
    virtual engine::CountObserver& shareObserver() = 0;
    // The rank's shares are counted: what the observer showed ends here.
    virtual void sharesCounted() = 0;

    // Rank 0: a file that could not be read, in list order.
    virtual void problem(const engine::FileProblem& problem) = 0;
    // Rank 0: takes the rows, in table order.
    virtual engine::RowSink& rows() = 0;
    // Rank 0: every row was given; the rows are made final.
    virtual void rowsDone() = 0;
};

// A rank's count stopped by a signal.
class StoppedBySignal : public std::runtime_error {
public:
    explicit StoppedBySignal(int signal)
        : std::runtime_error("stopped by signal " + std::to_string(signal)), m_signal(signal) {}
    int signal() const { return m_signal; }

private:
    int m_signal;
};

// Counts this rank's part of the job. Returns on rank 0 whether every file was read (true) or
// some were left out; elsewhere true. Throws StoppedBySignal, or what a count, a tally file or
// the transport throws.
bool countRank(Transport& transport, const ClusterJob& job, RankHost& host);

// Runs a rank's part of the job and returns its status. When the part throws, the rank says
// why ("PROGRAM: rank R of N: reason"), removes its temporary files and ends the whole job
// with `failedStatus`, or 128 + N after a stop by signal N. JobEnded passes through.
int runRank(Transport& transport, RankHost& host, std::string_view program, int failedStatus,
            const std::function<int()>& part);

}  // namespace tallyweave::cluster
