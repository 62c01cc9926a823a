#include "output/results_text.h"

#include "output/file_replacement.h"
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

// The phrase of a row's text: without the one leading space the table shows.
QStringView phraseOf(const QString& text)
{
    return text.startsWith(u' ') ? QStringView(text).mid(1) : QStringView(text);
}

void appendRow(QString& chunk, const TableSource& results, int row, ResultsFormat format)
{
    switch (format) {
    case ResultsFormat::Text:
        chunk += results.cellText(row, 0);
        chunk += QLatin1String("\r\n");
        return;
    case ResultsFormat::TabSeparated:
        // Words never hold a tab or a line break, so no quoting is needed.
        chunk += phraseOf(results.cellText(row, 0));
        chunk += u'\t';
        chunk += results.cellText(row, 1);
        chunk += u'\t';
        chunk += results.cellText(row, 2);
        chunk += u'\n';
        return;
    case ResultsFormat::CommaSeparated:
        chunk += csvField(phraseOf(results.cellText(row, 0)).toString());
        chunk += u',';
        chunk += results.cellText(row, 1);
        chunk += u',';
        chunk += results.cellText(row, 2);
        chunk += QLatin1String("\r\n");
        return;
    }
}

}  // namespace

QString csvField(const QString& text)
{
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

Report writeResultsText(const TableSource& results, QIODevice& device, const Yield& yield, ResultsFormat format)
{
    Report report;
    Pacer pacer(yield);
    const int rows = results.rowCount();
    QString chunk;
    chunk.reserve(kChunkChars + 256);
    if (format == ResultsFormat::TabSeparated)
        chunk += QLatin1String("phrase\twords\tfrequency\n");
    else if (format == ResultsFormat::CommaSeparated)
        chunk += QLatin1String("phrase,words,frequency\r\n");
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
        appendRow(chunk, results, row, format);
        if (chunk.size() >= kChunkChars && !flush())
            return report;
    }
    if (!chunk.isEmpty())
        flush();
    return report;
}

Report saveResultsText(const TableSource& results, const QString& path, const Yield& yield, ResultsFormat format)
{
    Report report;
    FileReplacement file(path);
    if (const Status opened = file.open(); !opened.ok()) {
        report.fail(save_steps::kOpen, atPath(path, opened.description()));
        return report;
    }
    const Report written = writeResultsText(results, file.device(), yield, format);
    if (!written.ok()) {
        file.cancel();
        const StepFailure& failure = written.failures().front();
        report.fail(failure.step, atPath(path, failure.description));
        return report;
    }
    if (const Status committed = file.commit(); !committed.ok())
        report.fail(save_steps::kClose, atPath(path, committed.description()));
    return report;
}

}  // namespace tallyweave::output
