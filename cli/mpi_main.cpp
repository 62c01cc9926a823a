// tallyweave-count-mpi: the command-line count spread over the ranks of an MPI job (mpirun,
// srun). Rank 0 prints what tallyweave-count prints for the same arguments. This file wires
// the command line, standard error, signals and the rows output to the cluster count
// (cluster/cluster_count.h), which does the work over MPI. Any failure ends the whole job with
// a message naming the rank.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/count_command.h"
#include "cli/rank_host.h"
#include "cluster/cluster_count.h"
#include "cluster/mpi_transport.h"
#include "cluster/share_folder.h"
#include "engine/memory_budget.h"

namespace {

using namespace tallyweave;

constexpr const char* kProgram = "tallyweave-count-mpi";

int run(cluster::Transport& transport, cli::ProcessHost& host, int argc, char** argv)
{
    const bool root = transport.rank() == 0;
    std::ostream quiet(nullptr);
    cli::CountArguments arguments;
    if (const auto status = cli::parseArguments(argc, argv, kProgram, cli::ExtraOptions::WorkDir, arguments,
                                                root ? std::cout : quiet, root ? std::cerr : quiet))
        return *status;
    cli::stopOnSignals();
    host.setArguments(arguments, root && arguments.progress);

    // The folders are walked once, on rank 0, which also judges the lengths.
    int failures = 0;
    std::vector<std::string> files;
    std::vector<int> lengths;
    auto start = cluster::JobStart::count;
    // Rank 0 holds the work folder for the whole job: a second job on it refuses at once.
    std::unique_ptr<cluster::WorkFolderLock> workLock;
    std::ios::sync_with_stdio(false);
    if (root) {
        files = cli::expandPaths(arguments, kProgram, std::cerr, failures);
        lengths = cli::parseLengths(arguments, kProgram, std::cerr);
        start = files.empty() ? cluster::JobStart::noFiles
                : lengths.empty() ? cluster::JobStart::noLengths : cluster::JobStart::count;
        if (start == cluster::JobStart::count && !arguments.workDir.empty()) {
            try {
                workLock = std::make_unique<cluster::WorkFolderLock>(arguments.workDir);
            } catch (const std::exception& error) {
                std::cerr << kProgram << ": " << error.what() << '\n';
                start = cluster::JobStart::failed;
            }
        }
        if (start == cluster::JobStart::count) {
            try {
                host.setRows(arguments.output.empty() ? std::make_unique<cli::RowOutput>()
                                                      : std::make_unique<cli::RowOutput>(arguments.output));
            } catch (const cli::RowsNotWritten& error) {
                std::cerr << kProgram << ": " << error.what() << '\n';
                start = cluster::JobStart::failed;
            }
        }
    }
    cluster::shareJobStart(transport, start, files);
    if (start == cluster::JobStart::noFiles)
        return root ? cli::kExitInputsLeftOut : 0;
    if (start == cluster::JobStart::failed)
        return root ? cli::kExitFailed : 0;
    if (start == cluster::JobStart::noLengths)
        return root ? cli::usageError(kProgram, "no phrase length in '" + arguments.lengthsText + "'", std::cerr) : 0;
    if (!root) {
        std::ostream none(nullptr);
        lengths = cli::parseLengths(arguments, kProgram, none);
    }
    // Ranks on the same machine share its memory: each takes its part of the default.
    if (arguments.memory == 0)
        arguments.memory = std::max<std::uint64_t>(
            engine::defaultMemoryBudget() / static_cast<unsigned>(transport.ranksOnThisMachine()), 256u << 20);
    const engine::CountOptions options = cli::countOptions(arguments, lengths);
    // A job of one rank that keeps no shares has nothing to exchange: it counts as
    // tallyweave-count does, the tally held in memory as far as the budget allows.
    if (transport.size() == 1 && arguments.workDir.empty()) {
        const int status = cli::countAndPrint(arguments, files, options, failures, host.rowsOut());
        host.rowsCommitted();
        return status;
    }
    const cluster::ClusterJob job{kProgram, std::move(files), options, arguments.workDir, arguments.progress};
    return cluster::countRank(transport, job, host) && failures == 0 ? cli::kExitDone : cli::kExitInputsLeftOut;
}

}  // namespace

int main(int argc, char** argv)
{
    cluster::MpiTransport transport(argc, argv);
    cli::ProcessHost host(kProgram);
    return cluster::runRank(transport, host, kProgram, cli::kExitFailed,
                            [&] { return run(transport, host, argc, argv); });
}
