// Runs one counting run on a worker thread and reports to the window thread through signals.
// A file that cannot be read pauses the run until the window has shown its box
// (acknowledgeFailure); cancel() ends the run and any such wait at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "engine/counter.h"
#include "engine/run_folder.h"

namespace tallyweave::app {

class CountRunner final : public QObject {
    Q_OBJECT
public:
    explicit CountRunner(QObject* parent = nullptr) : QObject(parent) {}
    ~CountRunner() override;

    // Starts counting the paths; finished() follows exactly once.
    void start(std::vector<std::string> paths, engine::CountOptions options);
    bool running() const { return m_thread.joinable() && !m_done; }
    void acknowledgeFailure();
    void cancel();
    // Waits for the worker at most `milliseconds`; true when it has ended.
    bool waitFor(int milliseconds);
    // The size of all the run's files together, summed on the worker before it reads them;
    // 0 until then.
    qulonglong bytesTotal() const { return m_bytesTotal; }

signals:
    // phase: an engine::CountPhase; spills: how often the tally was written to disk so far;
    // workDone of workTotal: the phase's own part done, where it is known (workTotal not 0).
    void progress(qulonglong filesDone, qulonglong filesTotal, qulonglong bytesRead, int phase, qulonglong spills,
                  qulonglong workDone, qulonglong workTotal);
    void fileFailed(const QString& path, const QString& reason);
    void finished();

public:
    // Valid after finished().
    engine::CountResult takeResult() { return std::move(m_result); }
    // Why the last run failed as a whole (it then has no rows), empty when it did not; valid
    // after finished().
    QString failure() const { return m_failure; }

    // What counts the files: the engine, or in tests something that fails.
    using CountFunction = std::function<engine::CountResult(
        std::span<const std::string>, const engine::CountOptions&, engine::CountObserver*)>;
    void setCountFunction(CountFunction count) { m_count = std::move(count); }
    // The engine's own count.
    static engine::CountResult engineCount(std::span<const std::string> paths, const engine::CountOptions& options,
                                           engine::CountObserver* observer)
    {
        return engine::countPhrases(paths, options, observer);
    }
    // What the run found left by earlier runs that were killed, and removed before it
    // counted; valid after finished().
    engine::StaleFolders staleFoldersRemoved() const { return m_stale; }

private:
    class Observer;
    void work();

    std::vector<std::string> m_paths;
    engine::CountOptions m_options;
    engine::CountResult m_result;
    engine::StaleFolders m_stale;
    QString m_failure;
    CountFunction m_count = engineCount;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_done{false};
    std::atomic<qulonglong> m_bytesTotal{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_acknowledged = false;
};

}  // namespace tallyweave::app
