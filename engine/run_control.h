// How the long steps of a counting run (sorting, scanning, spilling, merging, ordering) learn
// that the run is to stop and tell how far they are, on whichever thread they work. Only the
// run's own thread talks to the observer; the other threads read what it set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace tallyweave::engine {

class CountObserver;
struct CountProgress;
enum class CountPhase;

// Thrown out of a long step when the run is to stop; the run then ends without rows.
// Deliberately no std::exception: nothing that reports failures may take it for one.
struct RunStopped {};

class RunControl {
public:
    // Reports through `progress`, which the run keeps and updates itself between steps.
    RunControl(CountObserver& observer, CountProgress& progress);
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // A step of `total` units of work starts in this phase (on the run's own thread); a
    // total of 0 is not known yet.
    void beginStep(CountPhase phase, std::uint64_t total);
    // The step's total, once it is known (on the run's own thread).
    void setTotal(std::uint64_t total);
    // Any thread: `units` more of the step are done. On the run's own thread the observer is
    // asked whether to stop and told the progress, at most every few milliseconds.
    void done(std::uint64_t units);
    // Any thread: throws RunStopped once the run is to stop.
    void check() { done(0); }
    bool stopRequested() const { return m_stop.load(std::memory_order_relaxed); }

private:
    void poll();

    CountObserver& m_observer;
    CountProgress& m_progress;
    const std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_done{0};
    std::chrono::steady_clock::time_point m_lastReport{};
};

// The control of the run working on this thread, or none (a step used on its own, as in its
// tests). RunControlScope sets it; onThreads() hands it on to the threads it starts.
RunControl* currentRunControl();

class RunControlScope {
public:
    explicit RunControlScope(RunControl* control);
    ~RunControlScope();
    RunControlScope(const RunControlScope&) = delete;
    RunControlScope& operator=(const RunControlScope&) = delete;

private:
    RunControl* m_previous;
};

// For the inner loops of long steps: cheap enough to call every few thousand items.
inline void stepDone(std::uint64_t units)
{
    if (RunControl* control = currentRunControl())
        control->done(units);
}

inline void stepTotal(std::uint64_t total)
{
    if (RunControl* control = currentRunControl())
        control->setTotal(total);
}

inline void stopPoint()
{
    if (RunControl* control = currentRunControl())
        control->check();
}

}  // namespace tallyweave::engine
