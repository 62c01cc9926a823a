// The counting run over a list of files: reads, decodes and tokenizes them, tallies every
// phrase of the chosen lengths on all cores, and returns the repeated phrases in table order.
// Thread rule: countPhrases() blocks its caller; the observer is called from that thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/file_problem.h"
#include "engine/file_reader.h"
#include "engine/phrase_rows.h"

namespace tallyweave::engine {

struct CountOptions {
    std::vector<int> lengths;        // list order; a length listed twice counts twice; <= 0 ignored
    unsigned threads = 0;            // 0: one per core
    std::size_t readBlock = kDefaultReadBlock;
    std::size_t segmentBytes = 1 << 20;   // text tokenized as one piece of work
    std::size_t batchBytes = 32u << 20;   // text held in memory at once (always one whole file)
    std::size_t batchPieces = 65536;     // pieces (a small file is one piece) in one batch
    ReadHook readHook;                   // tests: called after every block read
};

struct CountProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::uint64_t bytesRead = 0;
};

// How a counting run talks to its caller.
class CountObserver {
public:
    virtual ~CountObserver() = default;
    virtual void progress(const CountProgress&) {}
    // A file could not be read; it adds nothing. The run waits until this returns.
    virtual void fileFailed(const FileProblem&) {}
    // Asked often (at least every few milliseconds of work); true ends the run without rows.
    virtual bool cancelled() { return false; }
};

struct CountResult {
    // Phrases counted at least twice: ascending count, equal counts in ordinal phrase order
    // (UTF-8 byte order, a proper prefix first).
    PhraseRows rows;
    std::vector<FileProblem> problems;
    std::uint64_t bytesRead = 0;
    bool cancelled = false;
};

CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer = nullptr);

// The order of the results table.
bool rowOrder(const PhraseRow& a, const PhraseRow& b);

}  // namespace tallyweave::engine
