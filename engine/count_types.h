// What a counting run is asked to do and what it gives back: its options, its phases and
// progress, the observer it reports to, and its result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_problem.h"
#include "engine/file_reader.h"
#include "engine/phrase_rows.h"

namespace tallyweave::engine {

// How the run tallies phrases in memory: a hash table per length, or one sort of the word
// positions that serves every length (cheaper in memory and time when many lengths are
// chosen). Auto picks by the number of lengths; both give the same rows.
enum class TallyMethod { Auto, Tables, Sorted };

// Whether the sorted runs are compressed on disk. Compressing about halves them but costs
// time; Auto compresses once the runs still to come would not fit beside what the temporary
// folder's disk has free, at the rate they have been written so far.
enum class RunCompression { Auto, Never, Always };

// Sizes of the run's units of work. The defaults suit every corpus; tests and benches change
// them to reach edges that only large corpora reach otherwise.
struct CountTuning {
    std::size_t readBlock = kDefaultReadBlock;
    std::size_t segmentBytes = 1 << 20;   // text tokenized as one piece of work
    std::size_t batchBytes = 32u << 20;   // text held in memory at once (always one whole file)
    std::size_t batchPieces = 65536;      // pieces (a small file is one piece) in one batch
    std::size_t largeFilePiece = 0;       // a larger file is read in pieces of this size; 0: from the budget
    RunCompression compressRuns = RunCompression::Auto;
};

// Where tests look into a run or stand in for the system.
struct CountSeams {
    ReadHook readHook;                              // called after every block read
    std::function<std::uint64_t()> freeSpaceHook;  // the bytes the temporary folder's disk has free
};

struct CountOptions {
    std::vector<int> lengths;        // list order; a length listed twice counts twice; <= 0 ignored
    unsigned threads = 0;            // 0: one per core
    // Bytes the run may hold, text, tally and rows together (beyond a small fixed allowance);
    // 0: defaultMemoryBudget(). A tally that outgrows its share is written out as sorted runs.
    std::uint64_t memoryBudget = 0;
    std::string tempDir;             // for those runs; empty: $TMPDIR, else /tmp
    std::uint64_t minCount = 2;      // rows only for phrases counted at least this often
    TallyMethod method = TallyMethod::Auto;
    // Where phrases end inside a line (all off: at line breaks only). A word that ends a
    // sentence or clause ends every phrase it is in; a phrase that holds a stop word (given
    // lower-cased) is left out, and none is formed across it.
    bool stopAtPunctuation = false;
    std::vector<std::string> stopWords;
    // HTML files (by name or by their first bytes) are read as a browser shows them
    // (html_text.h); other files as always.
    bool htmlAsText = false;
    CountTuning tuning;
    CountSeams seams;
};

// Counting: the phrases of the text read are counted and the repeated ones gathered, after
// the last file was read (or before a spill).
enum class CountPhase { Reading, Spilling, Merging, Ordering, Counting };

struct CountProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::uint64_t bytesRead = 0;
    CountPhase phase = CountPhase::Reading;
    std::size_t spills = 0;  // times the tally was written out so far
    // How far the phase is, in units of its own (positions sorted, phrases written, runs
    // merged, rows ordered): workDone of workTotal; a workTotal of 0 while reading, or where
    // the phase's work is not known in advance.
    std::uint64_t workDone = 0;
    std::uint64_t workTotal = 0;
};

// How a counting run talks to its caller.
class CountObserver {
public:
    virtual ~CountObserver() = default;
    virtual void progress(const CountProgress&) {}
    // A file could not be read; it adds nothing. The run waits until this returns.
    virtual void fileFailed(const FileProblem&) {}
    // Asked often (at least every few milliseconds of work, in every phase); true ends the
    // run without rows, within a fraction of a second.
    virtual bool cancelled() { return false; }
};

// Takes the rows in table order, one at a time, instead of CountResult::rows, so that more
// rows than fit in memory can still be written out. The row's phrase is valid during the call.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void row(const PhraseRow& row) = 0;
};

struct CountResult {
    // Phrases counted at least twice: ascending count, equal counts in ordinal phrase order
    // (UTF-8 byte order, a proper prefix first).
    PhraseRows rows;
    std::vector<FileProblem> problems;
    std::uint64_t bytesRead = 0;
    bool cancelled = false;
    std::uint64_t distinctPhrases = 0; // phrases counted, once each, repeated or not
    std::size_t spills = 0;            // times the tally was written out to disk
    std::uint64_t spilledBytes = 0;    // the size of those runs
    bool compressedRuns = false;       // some of them were compressed to fit the disk
    std::uint64_t memoryBudget = 0;    // the budget the run kept to
};

}  // namespace tallyweave::engine
