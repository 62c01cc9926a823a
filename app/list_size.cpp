/*
 * Formats byte counts for the status line and measures the input list's total file size away from
 * the window thread. Each row insertion, removal or reset restarts a 150 ms single-shot timer.
 * When it fires, measure() copies the list's paths, flags any earlier measurement as cancelled and
 * queues a size count on a one-thread pool. The result is emitted only if no newer measurement or
 * cancel() has raised the generation since it started, so stale totals are dropped.
 */
#include "app/list_size.h"

#include <string>
#include <vector>

#include "engine/file_reader.h"
#include "filelist/input_file_list.h"
#include "filelist/system_path.h"

namespace tallyweave::app {

QString sizeText(qulonglong bytes)
{
    if (bytes == 1)
        return QObject::tr("1 byte");
    if (bytes < 1000)
        return QObject::tr("%1 bytes").arg(bytes);
    // A size that would round up to "1000.0 KB" reads "1.0 MB".
    if (bytes < 999'950)
        return QObject::tr("%1 KB").arg(QString::number(double(bytes) / 1e3, 'f', 1));
    return QObject::tr("%1 MB").arg(QString::number(double(bytes) / 1e6, 'f', 1));
}

QString listSizeText(int files, qulonglong bytes)
{
    const QString size = sizeText(bytes);
    return files == 1 ? QObject::tr("1 file, %1").arg(size) : QObject::tr("%1 files, %2").arg(files).arg(size);
}

ListSize::ListSize(filelist::InputFileList* list, QObject* parent)
    : QObject(parent), m_list(list), m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    // With a single worker, measurements run one after another, so a new one waits until a
    // cancelled one has returned.
    m_pool.setMaxThreadCount(1);
    // Rows added one at a time by a folder walk settle into one measurement.
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &ListSize::measure);
    const auto changed = [this] { m_settle.start(); };
    connect(list, &QAbstractItemModel::rowsInserted, this, changed);
    connect(list, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(list, &QAbstractItemModel::modelReset, this, changed);
}

ListSize::~ListSize()
{
    m_cancel->store(true);
    m_pool.waitForDone();
}

void ListSize::cancel()
{
    m_settle.stop();
    m_cancel->store(true);
    ++m_generation;
}

void ListSize::measure()
{
    m_cancel->store(true);
    // Each measurement gets its own flag. The old worker keeps its copy, now true, and stops; the
    // new one starts with false.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(m_list->Count()));
    for (const QString& path : m_list->paths())
        paths.push_back(filelist::pathToSystem(path));
    const std::uint64_t generation = ++m_generation;
    m_pool.start([this, paths = std::move(paths), generation, cancel = m_cancel] {
        const qulonglong bytes = engine::filesSize(paths, [&cancel] { return cancel->load(); });
        if (cancel->load())
            return;
        const int files = static_cast<int>(paths.size());
        // This object waits for its worker before it goes, so it is still there.
        QMetaObject::invokeMethod(this, [this, generation, files, bytes] {
            if (generation == m_generation)
                emit measured(files, bytes);
        }, Qt::QueuedConnection);
    });
}

}  // namespace tallyweave::app
