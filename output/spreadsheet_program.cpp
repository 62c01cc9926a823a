/*
 * Picks and starts a program to open a workbook file. spreadsheetCommand asks a ProgramLookup for
 * xdg-open and a default .xlsx application, then for libreoffice and then soffice; the first match
 * becomes a LaunchCommand. isSpreadsheetInstalled reuses that choice without a file.
 * openInSpreadsheetProgram starts the chosen command detached. ProgramLookup::system answers by
 * searching PATH and running xdg-mime, and tests can pass their own answers.
 */
#include "output/spreadsheet_program.h"

#include <QProcess>
#include <QStandardPaths>

namespace tallyweave::output {
namespace {

// xdg-mime is a small shell script; this is far more than it needs.
constexpr int kQueryTimeoutMs = 5000;

// Returns the first line of xdg-mime's output, trimmed, or empty when xdg-mime is not on PATH,
// times out, crashes or exits nonzero.
QString queryDefaultXlsxApplication()
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return {};
    QProcess query;
    // Gives the script no terminal input it could wait on.
    query.setStandardInputFile(QProcess::nullDevice());
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(kXlsxMimeType)});
    if (!query.waitForFinished(kQueryTimeoutMs)) {
        query.kill();
        // Waits again after the kill so the child has ended before the QProcess goes out of scope.
        query.waitForFinished();
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    // For output "libreoffice-calc.desktop\n" this yields "libreoffice-calc.desktop"; any further
    // lines are ignored.
    return QString::fromLocal8Bit(query.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

}  // namespace

ProgramLookup ProgramLookup::system()
{
    return {[](const QString& name) { return QStandardPaths::findExecutable(name); }, &queryDefaultXlsxApplication};
}

std::optional<LaunchCommand> spreadsheetCommand(const QString& file, const ProgramLookup& lookup)
{
    const QString xdgOpen = lookup.findExecutable(QStringLiteral("xdg-open"));
    // The && means the default application is only queried when xdg-open was found. xdg-open with
    // no default for .xlsx falls through to the office programs.
    if (!xdgOpen.isEmpty() && !lookup.defaultXlsxApplication().isEmpty())
        return LaunchCommand{xdgOpen, {file}};
    // libreoffice is tried before soffice, and the first path found wins.
    for (const QString& name : {QStringLiteral("libreoffice"), QStringLiteral("soffice")}) {
        const QString office = lookup.findExecutable(name);
        if (!office.isEmpty())
            return LaunchCommand{office, {QStringLiteral("--calc"), file}};
    }
    return std::nullopt;
}

bool isSpreadsheetInstalled(const ProgramLookup& lookup)
{
    // The file only becomes an argument and never affects which command is chosen, so an empty one
    // is enough.
    return spreadsheetCommand(QString(), lookup).has_value();
}

Status openInSpreadsheetProgram(const QString& file, const ProgramLookup& lookup)
{
    const std::optional<LaunchCommand> command = spreadsheetCommand(file, lookup);
    if (!command)
        return Status::failure(QStringLiteral("No spreadsheet program was found to open ") + file);
    // Program and arguments go to QProcess as a list, so a file name with quotes or shell
    // characters stays one argument.
    QProcess process;
    process.setProgram(command->program);
    process.setArguments(command->arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return Status::failure(command->program + QStringLiteral(": ") + process.errorString());
    return Status::success();
}

}  // namespace tallyweave::output
