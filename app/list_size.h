// The number of files in the input list and their total size, for the status line. The sizes
// are asked of the file system on a worker, a moment after the list stops changing, so a list
// of many thousands of files never holds up the window.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace tallyweave::filelist {
class InputFileList;
}

namespace tallyweave::app {

// A size for the status line: "1 byte", "512 bytes", "12.5 KB", "3.0 MB" (decimal units, one
// place after the point).
QString sizeText(qulonglong bytes);

// "1 file, 512 bytes", "3 files, 12.5 MB".
QString listSizeText(int files, qulonglong bytes);

class ListSize final : public QObject {
    Q_OBJECT
public:
    // Watches the list, which must outlive this object.
    explicit ListSize(filelist::InputFileList* list, QObject* parent = nullptr);
    ~ListSize() override;

    // Drops a measurement still to come: the status line has other news (a run started).
    void cancel();

signals:
    // The list changed: it holds `files` rows whose files take `bytes` (files that cannot be
    // asked count nothing).
    void measured(int files, qulonglong bytes);

private:
    void measure();

    filelist::InputFileList* m_list;
    QTimer m_settle;
    QThreadPool m_pool;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

}  // namespace tallyweave::app
