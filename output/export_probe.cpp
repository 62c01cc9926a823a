// Test helper: exports rows to a workbook in a folder, the way the window does, and prints
//   failure <step> <description>     each failed step of the export, in order
//   left <name>                      each file left in the folder afterwards
// with a tab between the fields, so a test can run it where writing fails for real (a small
// file system of its own, a file size limit).
// Usage: tallyweave_export_probe [--max-file-size BYTES] FOLDER ROWS
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>
#include <QString>

#include "output/spreadsheet_export.h"
#include "output/vector_table_source.h"
#include "output/xlsx_spreadsheet.h"

using namespace tallyweave::output;

int main(int argc, char** argv)
{
    long maxFileSize = -1;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--max-file-size" && i + 1 < argc)
            maxFileSize = std::atol(argv[++i]);
        else
            args.push_back(arg);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tallyweave_export_probe [--max-file-size BYTES] FOLDER ROWS\n");
        return 2;
    }
    if (maxFileSize >= 0) {
        // A write past the limit then fails with EFBIG instead of ending the program.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(maxFileSize), static_cast<rlim_t>(maxFileSize)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    const QString folder = QString::fromLocal8Bit(args[0]);
    std::vector<VectorTableSource::Row> rows;
    for (int i = 0; i < std::atoi(args[1].c_str()); ++i)
        rows.push_back({{QStringLiteral(" phrase number %1 of many").arg(i), QStringLiteral("5"), QString::number(i + 2)}, true});
    {
        XlsxSpreadsheet sheet(folder, [](const QString&) { return Status::success(); });
        const Report report = exportToSpreadsheet(VectorTableSource::results(rows), sheet);
        for (const StepFailure& failure : report.failures())
            std::printf("failure\t%d\t%s\n", failure.step, failure.description.toLocal8Bit().constData());
    }
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        std::printf("left\t%s\n", name.toLocal8Bit().constData());
    return 0;
}
