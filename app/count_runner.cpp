#include "app/count_runner.h"

#include <chrono>
#include <exception>
#include <new>

#include <QMetaObject>

#include "engine/file_reader.h"
#include "filelist/system_path.h"

namespace tallyweave::app {

class CountRunner::Observer final : public engine::CountObserver {
public:
    explicit Observer(CountRunner& runner) : m_runner(runner) {}

    void progress(const engine::CountProgress& p) override
    {
        // The window repaints its status line at most every 50 ms.
        const auto now = std::chrono::steady_clock::now();
        const bool phaseChanged = p.phase != m_phase;
        m_phase = p.phase;
        if (!phaseChanged && p.filesDone != p.filesTotal && now - m_last < std::chrono::milliseconds(50))
            return;
        m_last = now;
        emit m_runner.progress(p.filesDone, p.filesTotal, p.bytesRead, static_cast<int>(p.phase), p.spills,
                               p.workDone, p.workTotal);
    }

    void fileFailed(const engine::FileProblem& problem) override
    {
        {
            std::lock_guard lock(m_runner.m_mutex);
            m_runner.m_acknowledged = false;
        }
        emit m_runner.fileFailed(filelist::pathFromSystem(problem.path), QString::fromStdString(problem.reason));
        std::unique_lock lock(m_runner.m_mutex);
        m_runner.m_wake.wait(lock, [&] { return m_runner.m_acknowledged || m_runner.m_cancel; });
    }

    bool cancelled() override { return m_runner.m_cancel; }

private:
    CountRunner& m_runner;
    std::chrono::steady_clock::time_point m_last{};
    engine::CountPhase m_phase = engine::CountPhase::Reading;
};

CountRunner::~CountRunner()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void CountRunner::start(std::vector<std::string> paths, engine::CountOptions options)
{
    if (m_thread.joinable())
        m_thread.join();
    m_paths = std::move(paths);
    m_options = std::move(options);
    m_cancel = false;
    m_done = false;
    m_bytesTotal = 0;
    m_thread = std::thread([this] { work(); });
}

void CountRunner::work()
{
    Observer observer(*this);
    m_failure.clear();
    // The private folders of earlier runs that were killed (their lock is free) go first, so
    // that their disk space is there for this one.
    m_stale = engine::removeStaleRunFolders(engine::temporaryBase(m_options.tempDir));
    // Only for the progress bar: a file that cannot be asked adds nothing here and is
    // reported when it is read.
    m_bytesTotal = engine::filesSize(m_paths, [this] { return m_cancel.load(); });
    // A run that cannot go on (out of memory on a huge corpus) ends without rows; the window
    // reports why instead of the whole program ending.
    try {
        m_result = m_count(m_paths, m_options, &observer);
    } catch (const std::bad_alloc&) {
        m_result = {};
        m_failure = QStringLiteral("Out of memory.");
    } catch (const std::exception& error) {
        m_result = {};
        m_failure = QString::fromLocal8Bit(error.what());
    }
    m_done = true;
    emit finished();
}

void CountRunner::acknowledgeFailure()
{
    std::lock_guard lock(m_mutex);
    m_acknowledged = true;
    m_wake.notify_all();
}

void CountRunner::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancel = true;
    m_wake.notify_all();
}

bool CountRunner::waitFor(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (m_thread.joinable() && !m_done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (m_thread.joinable() && m_done) {
        m_thread.join();
        return true;
    }
    return !m_thread.joinable();
}

}  // namespace tallyweave::app
