// How long the outputs take on large results tables, each beside a baseline that does the
// least possible work for the same result, printed as a ratio (median of several runs):
//   save   1,000,000 rows   vs. one QFile write of the same bytes, already built, and the same
//                            bytes through QSaveFile, which also syncs them to disk
//   copy   1,000,000 rows   vs. joining the ticked rows' cells with TABs, without padding
//   export   100,000 rows   vs. the same cells written straight into libxlsxwriter
// Usage: tallyweave_output_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include "output/clipboard_text.h"
#include "output/results_text.h"
#include "output/spreadsheet_export.h"
#include "output/vector_table_source.h"
#include "output/xlsx_spreadsheet.h"

namespace {

using tallyweave::output::VectorTableSource;

// Rows like the counting run's: phrases of two to four words, most counts small; every
// second row ticked.
VectorTableSource makeResults(int count)
{
    static const char* const words[] = {"the", "cat", "sat", "on", "mat", "and", "a", "quick", "brown", "fox",
                                        "jumps", "over", "lazy", "dog", "<b>hello</b>", "world"};
    std::vector<QString> counts;
    for (int i = 0; i < 1000; ++i)
        counts.push_back(QString::number(i + 2));
    const QString lengths[] = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
    std::vector<VectorTableSource::Row> rows;
    rows.reserve(static_cast<std::size_t>(count));
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        const int length = 2 + i % 3;
        QString phrase;
        for (int w = 0; w < length; ++w) {
            seed = seed * 1103515245u + 12345u;
            phrase += QLatin1Char(' ') + QLatin1String(words[(seed >> 16) % 16]);
        }
        phrase += QString::number(i);   // keeps every phrase distinct
        rows.push_back({{phrase, lengths[i % 3], counts[static_cast<std::size_t>(i) * 7 % counts.size()]}, i % 2 == 0});
    }
    return VectorTableSource::results(std::move(rows));
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs the work and its baseline in turn, so that load from other programs falls on both
// alike, and prints the medians and their ratio.
void compare(const char* what, const std::function<void()>& work, const char* baseline,
             const std::function<void()>& baselineWork, int runs)
{
    std::vector<double> times;
    std::vector<double> baselineTimes;
    for (int i = 0; i < runs; ++i) {
        times.push_back(millisecondsOf(work));
        baselineTimes.push_back(millisecondsOf(baselineWork));
    }
    const double ms = median(times);
    const double baselineMs = median(baselineTimes);
    std::printf("%-30s %8.1f ms   %-38s %8.1f ms   ratio %5.2f\n", what, ms, baseline, baselineMs, ms / baselineMs);
}

void fail(const char* what)
{
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    if (!folder.isValid())
        fail("temporary folder");
    using namespace tallyweave::output;

    const VectorTableSource million = makeResults(1000000);
    const QString savePath = folder.filePath(QStringLiteral("results.txt"));
    const auto save = [&] {
        if (!saveResultsText(million, savePath).ok())
            fail("save");
    };
    save();
    QByteArray bytes;
    {
        QFile file(savePath);
        if (!file.open(QIODevice::ReadOnly))
            fail("read back");
        bytes = file.readAll();
    }
    const QString plainPath = folder.filePath(QStringLiteral("plain.txt"));
    compare("save 1,000,000 rows", save, "QFile write of the same bytes", [&] {
        QFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fail("plain write");
    }, runs);
    compare("save 1,000,000 rows", save, "QSaveFile of the same bytes (synced)", [&] {
        QSaveFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            fail("plain atomic write");
    }, runs);

    QString copied;
    QString joined;
    compare("copy text of 1,000,000 rows", [&] { copied = clipboardText(million); },
            "QStringList join of the ticked cells", [&] {
        QStringList lines;
        lines.reserve(million.rowCount());
        for (int row = 0; row < million.rowCount(); ++row)
            if (million.isChecked(row))
                lines << million.cellText(row, 0) + QLatin1Char('\t') + million.cellText(row, 1) + QLatin1Char('\t') +
                             million.cellText(row, 2);
        joined = lines.join(QLatin1String("\r\n"));
    }, runs);

    const VectorTableSource hundredThousand = makeResults(100000);
    const QString books = folder.filePath(QStringLiteral("workbooks"));
    const QByteArray directPath = QFile::encodeName(folder.filePath(QStringLiteral("direct.xlsx")));
    compare("export 100,000 rows to .xlsx", [&] {
        XlsxSpreadsheet sheet(books, [](const QString&) { return Status::success(); });
        if (!exportToSpreadsheet(hundredThousand, sheet).ok())
            fail("export");
    }, "libxlsxwriter writing the same cells", [&] {
        lxw_workbook* workbook = workbook_new(directPath.constData());
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
        for (int c = 0; c < 3; ++c)
            worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), hundredThousand.headerText(c).toUtf8().constData(), nullptr);
        for (int row = 0; row < hundredThousand.rowCount(); ++row)
            if (hundredThousand.isChecked(row))
                for (int c = 0; c < 3; ++c)
                    worksheet_write_string(sheet, static_cast<lxw_row_t>(row + 1), static_cast<lxw_col_t>(c),
                                           hundredThousand.cellText(row, c).toUtf8().constData(), nullptr);
        if (workbook_close(workbook) != LXW_NO_ERROR)
            fail("direct workbook");
    }, runs);

    std::printf("(%d runs each, median; %lld bytes saved, %lld characters copied)\n", runs,
                static_cast<long long>(bytes.size()), static_cast<long long>(copied.size()));
    return 0;
}
