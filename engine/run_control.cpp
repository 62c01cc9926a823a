/*
 * Holds a run's stop flag and its done-units counter, which every thread of a step shares, and a
 * thread-local pointer through which inner loops reach the current control. Only the thread that
 * made the control asks the observer about stopping or tells it progress; other threads add units
 * and read the flag.
 */
#include "engine/run_control.h"

#include "engine/count_types.h"

namespace tallyweave::engine {

namespace {

// One pointer per thread; scopes nest, each restoring the pointer it found.
thread_local RunControl* t_control = nullptr;

// The observer hears of a step's progress this often at most.
constexpr auto kReportEvery = std::chrono::milliseconds(50);

}  // namespace

RunControl::RunControl(CountObserver& observer, CountProgress& progress)
    : m_observer(observer), m_progress(progress)
{
}

void RunControl::beginStep(CountPhase phase, std::uint64_t total)
{
    m_done = 0;
    m_progress.phase = phase;
    m_progress.workDone = 0;
    m_progress.workTotal = total;
    m_lastReport = std::chrono::steady_clock::now();
    m_observer.progress(m_progress);
    // Runs after the first report, so a stop asked for before the step starts throws before any of
    // its work.
    check();
}

void RunControl::setTotal(std::uint64_t total)
{
    m_progress.workTotal = total;
}

void RunControl::done(std::uint64_t units)
{
    if (units)
        m_done.fetch_add(units, std::memory_order_relaxed);
    // Other threads never touch the observer; they only add units and see the flag the owner sets.
    if (std::this_thread::get_id() == m_owner)
        poll();
    if (m_stop.load(std::memory_order_relaxed))
        throw RunStopped{};
}

void RunControl::poll()
{
    if (!m_stop.load(std::memory_order_relaxed) && m_observer.cancelled())
        m_stop = true;
    if (m_progress.workTotal == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastReport < kReportEvery)
        return;
    m_lastReport = now;
    // Clamped so that units overshooting the total never report more than the total.
    m_progress.workDone = std::min(m_done.load(std::memory_order_relaxed), m_progress.workTotal);
    m_observer.progress(m_progress);
}

RunControl* currentRunControl()
{
    return t_control;
}

RunControlScope::RunControlScope(RunControl* control) : m_previous(t_control)
{
    t_control = control;
}

RunControlScope::~RunControlScope()
{
    t_control = m_previous;
}

}  // namespace tallyweave::engine
