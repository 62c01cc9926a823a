// What a counting run tells its caller as it goes, and whether the caller asked it to stop:
// the phase and its progress, the files done and the bytes read, the files that could not be
// read. Every stage of the run reports here. Only the run's own thread calls these; the
// stages' other threads report through the run control (run_control.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/count_types.h"
#include "engine/run_control.h"

namespace tallyweave::engine {

class RunProgress {
public:
    // observer may be null: nothing is told and nothing stops the run.
    explicit RunProgress(CountObserver* observer);
    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    RunControl& control() { return m_control; }

    // Reading.
    void setFilesTotal(std::size_t files) { m_progress.filesTotal = files; }
    void addBytesRead(std::uint64_t bytes) { m_progress.bytesRead += bytes; }
    std::uint64_t bytesRead() const { return m_progress.bytesRead; }
    // A file could not be read (or not all of it); the caller is told at once.
    void fileFailed(const FileProblem& problem);
    // A file was read to its end.
    void fileDone();
    // Tells the caller where the run is.
    void tell() { m_observer->progress(m_progress); }

    // The tally was written out once more.
    void spilled() { ++m_spills; }
    // A phase starts whose steps report nothing of their own.
    void setPhase(CountPhase phase);
    // A step of the run whose work is known (or told later) starts: its progress is reported
    // as it goes, and a stop asked for ends it.
    void beginStep(CountPhase phase, std::uint64_t total);

    // Whether the run is to stop, asking the caller; once true, it stays true.
    bool cancelled();
    // The same without asking: as last found.
    bool wasCancelled() const { return m_cancelled; }
    void setCancelled() { m_cancelled = true; }
    // For a step on several threads: thread 0 asks the caller, every thread sees a stop
    // asked for through the control; sets `stop` and returns true once the step is to end.
    bool pollStop(unsigned thread, std::atomic<bool>& stop);

    std::vector<FileProblem> takeProblems() { return std::move(m_problems); }

private:
    CountObserver m_silent;
    CountObserver* m_observer;
    CountProgress m_progress;
    RunControl m_control{*m_observer, m_progress};
    std::size_t m_spills = 0;
    bool m_cancelled = false;
    std::vector<FileProblem> m_problems;
};

}  // namespace tallyweave::engine
