/*
 * Keeps a run's progress and file problems for its observer, putting a do-nothing observer in
 * place when none is given. Cancellation combines the observer's answer with the run control's
 * stop flag.
 */
#include "engine/run_progress.h"

namespace tallyweave::engine {

RunProgress::RunProgress(CountObserver* observer) : m_observer(observer ? observer : &m_silent) {}

void RunProgress::fileFailed(const FileProblem& problem)
{
    m_problems.push_back(problem);
    m_observer->fileFailed(problem);
}

void RunProgress::fileDone()
{
    ++m_progress.filesDone;
    tell();
}

void RunProgress::setPhase(CountPhase phase)
{
    m_progress.phase = phase;
    m_progress.spills = m_spills;
    m_progress.workDone = 0;
    m_progress.workTotal = 0;
    tell();
}

void RunProgress::beginStep(CountPhase phase, std::uint64_t total)
{
    m_progress.spills = m_spills;
    m_control.beginStep(phase, total);
}

bool RunProgress::cancelled()
{
    // Once set, the observer is no longer asked.
    if (!m_cancelled && (m_control.stopRequested() || m_observer->cancelled()))
        m_cancelled = true;
    return m_cancelled;
}

bool RunProgress::pollStop(unsigned thread, std::atomic<bool>& stop)
{
    // Only thread 0 calls cancelled(), as that asks the observer; other threads see only the
    // control's flag.
    if ((thread == 0 && cancelled()) || m_control.stopRequested())
        stop = true;
    return stop;
}

}  // namespace tallyweave::engine
