// Finding and starting the desktop's spreadsheet program for a workbook file: the default
// application for .xlsx (through xdg-open), else LibreOffice Calc. Programs are started with
// an argument list, never through a shell.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include "output/report.h"

namespace tallyweave::output {

inline constexpr char kXlsxMimeType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The two questions the program asks the system; tests answer them instead.
struct ProgramLookup {
    // Full path of the named executable on PATH, or empty.
    std::function<QString(const QString& name)> findExecutable;
    // Desktop entry of the default application for .xlsx (such as "libreoffice-calc.desktop"),
    // or empty when there is none or asking fails.
    std::function<QString()> defaultXlsxApplication;

    // The system's answers: the PATH search and `xdg-mime query default`.
    static ProgramLookup system();
};

struct LaunchCommand {
    QString program;
    QStringList arguments;

    friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

// Returns the command that opens file in the spreadsheet program: xdg-open FILE when .xlsx has
// a default application and xdg-open is present, else libreoffice --calc FILE, else soffice
// --calc FILE; nothing when no such program is found.
std::optional<LaunchCommand> spreadsheetCommand(const QString& file, const ProgramLookup& lookup);

// Whether a spreadsheet program is found. Never fails: anything that cannot be asked counts as
// not found.
bool isSpreadsheetInstalled(const ProgramLookup& lookup = ProgramLookup::system());

// Starts the spreadsheet program on file without waiting for it. Fails when no program is
// found or it cannot be started.
Status openInSpreadsheetProgram(const QString& file, const ProgramLookup& lookup = ProgramLookup::system());

}  // namespace tallyweave::output
