// What the command-line counters share: their options, the paths they are given (folders
// walked, list files read), the lines they write on stderr, and stopping on a signal.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/row_format.h"
#include "cli/row_output.h"
#include "engine/counter.h"

namespace tallyweave::cli {

// Exit statuses of the counters; a run ended by signal N ends by that signal (128 + N).
constexpr int kExitDone = 0;
constexpr int kExitInputsLeftOut = 1;  // some inputs unreadable or left out; the rows are complete
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;         // what was printed is not the complete table

// Options a counter takes beyond the common ones.
enum class ExtraOptions {
    Shares,   // --tally-out DIR, --part I/N, --merge
    WorkDir,  // --work-dir DIR, --output FILE
};

struct CountArguments {
    std::string lengthsText = "2,3";
    std::uint64_t minCount = 2;
    unsigned threads = 0;
    Format format = Format::Tsv;
    bool progress = false;
    std::uint64_t memory = 0;
    std::string tempDir;
    engine::TallyMethod method = engine::TallyMethod::Auto;
    std::string pattern = "*.*";
    std::vector<std::string> paths;
    // --tally-out DIR: the tally of share `part` of `parts` is written there instead of rows.
    std::string tallyOut;
    std::size_t part = 0;
    std::size_t parts = 1;
    bool merge = false;    // the paths are folders of tally files to merge into rows
    std::string workDir;   // where finished shares are kept for a run started again
    std::string output;    // the rows go to this file instead of standard output
    // Where phrases end inside lines, and how HTML is read (all off: as always).
    bool stopAtPunctuation = false;
    std::vector<std::string> stopWords;  // lower-cased, from --stop-words
    bool stopWordsGiven = false;
    bool htmlAsText = false;
};

// Reads the command line. Returns the exit status when the program ends at once: 0 after
// --help, 2 after a usage error; messages go to `err` and the help to `out`.
std::optional<int> parseArguments(int argc, char** argv, std::string_view program, ExtraOptions extra,
                                  CountArguments& arguments, std::ostream& out, std::ostream& err);

// The files to count: the paths given, each folder replaced by the files of its tree. What is
// left out is named on `err` as "path: reason"; `failures` counts those lines.
std::vector<std::string> expandPaths(const CountArguments& arguments, std::string_view program, std::ostream& err,
                                     int& failures);

// The lengths of --lengths, each problem named on `err`; empty when none is left.
std::vector<int> parseLengths(const CountArguments& arguments, std::string_view program, std::ostream& err);

engine::CountOptions countOptions(const CountArguments& arguments, std::vector<int> lengths);

// Removes the folders that killed runs left in the temporary folder (their lock is free) and
// says so on `err` in one line, with the space freed.
void removeLeftOvers(const CountArguments& arguments, std::string_view program, std::ostream& err);

// The line a problem is reported with, "path: reason" and a line feed.
std::string problemLine(const engine::FileProblem& problem);

int usageError(std::string_view program, const std::string& message, std::ostream& err);

// Counts the files and writes their rows to rowsOut, committed when complete, problems to
// stderr as they come and, with --progress, the progress and a summary line. Ends the program
// by the signal that stopped the count. Returns the exit status: kExitInputsLeftOut when a
// file or folder (`failures` of the walk) could not be read. Throws what countPhrases()
// throws, and RowsNotWritten.
int countAndPrint(const CountArguments& arguments, std::span<const std::string> files,
                  const engine::CountOptions& options, int failures, RowOutput& rowsOut);

// SIGINT, SIGTERM and SIGHUP ask the count to stop (so that it removes its temporary files);
// stopSignal() is the signal that did, 0 while none did.
void stopOnSignals();
int stopSignal();
// Ends the program by the signal that stopped it, as if it had not been caught, after
// removing the file named by removeWhenStopped() (a rows file not yet complete).
[[noreturn]] void endBySignal();
void removeWhenStopped(const std::string& path);

// Progress on stderr, on one line that is rewritten; file problems on lines of their own.
class StderrProgress final : public engine::CountObserver {
public:
    explicit StderrProgress(bool show, bool reportProblems = true)
        : m_show(show), m_reportProblems(reportProblems) {}
    ~StderrProgress() override { finish(); }

    void progress(const engine::CountProgress& p) override;
    bool cancelled() override { return stopSignal() != 0; }
    void fileFailed(const engine::FileProblem& problem) override;
    // Ends the progress line, so that what follows starts a line of its own.
    void finish();
    // The merge that follows takes the tallies of `shares` shares, not runs of this count.
    void mergingShares(std::size_t shares) { m_shares = shares; }

private:
    bool m_show;
    bool m_reportProblems;
    bool m_dirty = false;
    engine::CountPhase m_phase = engine::CountPhase::Reading;
    std::int64_t m_lastMs = -1000;
    std::size_t m_shares = 0;
};

}  // namespace tallyweave::cli
