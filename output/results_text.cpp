#include "output/results_text.h"

#include <QSaveFile>

#include "output/handlers.h"

namespace tallyweave::output {
namespace {

// Rows are gathered into chunks of about this many characters, converted and written at once.
constexpr qsizetype kChunkChars = qsizetype{1} << 20;

bool writeAll(QIODevice& device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString atPath(const QString& path, const QString& reason)
{
    return path + QStringLiteral(": ") + reason;
}

}  // namespace

Report writeResultsText(const TableSource& results, QIODevice& device, const Yield& yield)
{
    Report report;
    Pacer pacer(yield);
    const int rows = results.rowCount();
    QString chunk;
    chunk.reserve(kChunkChars + 256);
    const auto flush = [&] {
        const bool written = writeAll(device, chunk.toUtf8());
        chunk.resize(0);
        if (!written)
            report.fail(save_steps::kWriteRow, device.errorString());
        return written;
    };
    for (int row = 0; row < rows; ++row) {
        if (pacer.tick() && results.rowCount() < rows) {
            report.fail(save_steps::kWriteRow,
                        QStringLiteral("Row %1 of the results no longer exists.").arg(results.rowCount() + 1));
            return report;
        }
        chunk += results.cellText(row, 0);
        chunk += QLatin1String("\r\n");
        if (chunk.size() >= kChunkChars && !flush())
            return report;
    }
    if (!chunk.isEmpty())
        flush();
    return report;
}

Report saveResultsText(const TableSource& results, const QString& path, const Yield& yield)
{
    Report report;
    QSaveFile file(path);
    // In a folder where no new file may be made, an existing file that may be written is
    // written in place instead.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        report.fail(save_steps::kOpen, atPath(path, file.errorString()));
        return report;
    }
    const Report written = writeResultsText(results, file, yield);
    if (!written.ok()) {
        file.cancelWriting();
        const StepFailure& failure = written.failures().front();
        report.fail(failure.step, atPath(path, failure.description));
        return report;
    }
    if (!file.commit())
        report.fail(save_steps::kClose, atPath(path, file.errorString()));
    return report;
}

}  // namespace tallyweave::output
