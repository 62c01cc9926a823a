// tallyweave-count: counts repeated phrases over files from the command line, with the same
// engine and the same row order as the window. It can also count one share of a corpus into
// tally files (--tally-out, --part) and merge the tallies of all shares into rows (--merge),
// so that a job scheduler can spread a count over machines.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/count_command.h"
#include "cli/row_format.h"
#include "cluster/share_folder.h"
#include "cluster/share_plan.h"
#include "engine/counter.h"

namespace {

using namespace tallyweave;

constexpr const char* kProgram = "tallyweave-count";

// Partitions of a share's tally written by --tally-out: the merge works on as many at once.
constexpr unsigned kTallyOutPartitions = 8;

// Runs the count, or reports why it failed. False when it failed: the run's status is then
// kExitFailed.
// `observer`, when given, ends its progress line before the message.
template <typename Count>
bool reportingFailure(cli::StderrProgress* observer, Count&& count)
{
    try {
        count();
        return true;
    } catch (const std::bad_alloc&) {
        if (observer)
            observer->finish();
        std::cerr << kProgram << ": out of memory\n";
    } catch (const std::exception& error) {
        if (observer)
            observer->finish();
        std::cerr << kProgram << ": " << error.what() << '\n';
    }
    return false;
}

// Writes the tally of one share of the files into the --tally-out folder.
int countShare(const cli::CountArguments& arguments, const std::vector<std::string>& files,
               const std::vector<int>& lengths, int failures)
{
    const cluster::Share share = cluster::splitIntoShares(files, arguments.parts)[arguments.part];
    const std::span<const std::string> mine = std::span(files).subspan(share.begin, share.end - share.begin);
    cli::StderrProgress observer(arguments.progress);
    cluster::ShareTally tally;
    bool cancelled = false;
    const cluster::ShareFolder folder(arguments.tallyOut);
    if (!reportingFailure(&observer, [&] {
            std::filesystem::create_directories(arguments.tallyOut);
            const engine::CountOptions options = cli::countOptions(arguments, lengths);
            const std::string reading = cluster::readingKey(options);
            tally = folder.count(arguments.part, arguments.parts, cluster::shareFingerprint(mine, lengths, reading),
                                 cluster::listFingerprint(files, lengths, reading), kTallyOutPartitions, mine, options,
                                 &observer, cancelled);
        }))
        return cli::kExitFailed;
    observer.finish();
    if (cancelled || cli::stopSignal())
        cli::endBySignal();
    return tally.problems.empty() && failures == 0 ? cli::kExitDone : cli::kExitInputsLeftOut;
}

// Prints the rows of every share's tally in the folders given, and the problems the shares met.
int mergeShares(const cli::CountArguments& arguments)
{
    cli::StderrProgress observer(arguments.progress);
    engine::CountResult result;
    std::size_t problems = 0;
    if (!reportingFailure(&observer, [&] {
            const std::vector<cluster::ShareTally> shares = cluster::ShareFolder::collect(arguments.paths);
            std::vector<std::vector<std::string>> filesOf(shares.front().parts.size());
            for (const cluster::ShareTally& share : shares) {
                for (const engine::FileProblem& problem : share.problems)
                    std::cerr << cli::problemLine(problem);
                problems += share.problems.size();
                for (std::size_t q = 0; q < share.parts.size(); ++q)
                    filesOf[q].push_back(share.parts[q]);
            }
            observer.mergingShares(shares.size());
            cli::RowOutput rows;
            cli::RowWriter writer(rows.stream(), arguments.format);
            result = engine::mergeTallyFiles(filesOf, cli::countOptions(arguments, {}), &observer, &writer);
            observer.finish();
            if (result.cancelled || cli::stopSignal())
                cli::endBySignal();
            writer.finish();
            rows.commit();
        }))
        return cli::kExitFailed;
    return problems == 0 ? cli::kExitDone : cli::kExitInputsLeftOut;
}

}  // namespace

int main(int argc, char** argv)
{
    cli::CountArguments arguments;
    if (const auto status =
            cli::parseArguments(argc, argv, kProgram, cli::ExtraOptions::Shares, arguments, std::cout, std::cerr))
        return *status;
    // A stopped count removes its temporary files before the program ends.
    cli::stopOnSignals();
    std::ios::sync_with_stdio(false);
    cli::removeLeftOvers(arguments, kProgram, std::cerr);
    if (arguments.merge)
        return mergeShares(arguments);

    int failures = 0;
    const std::vector<std::string> files = cli::expandPaths(arguments, kProgram, std::cerr, failures);
    if (files.empty())
        return cli::kExitInputsLeftOut;
    const std::vector<int> lengths = cli::parseLengths(arguments, kProgram, std::cerr);
    if (lengths.empty())
        return cli::usageError(kProgram, "no phrase length in '" + arguments.lengthsText + "'", std::cerr);
    if (!arguments.tallyOut.empty())
        return countShare(arguments, files, lengths, failures);

    int status = cli::kExitFailed;
    reportingFailure(nullptr, [&] {
        cli::RowOutput rows;
        status = cli::countAndPrint(arguments, files, cli::countOptions(arguments, lengths), failures, rows);
    });
    return status;
}
