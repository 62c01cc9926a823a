/*
 * Tests the choice of launch command against fake systems built by lookupWith. Also tests that
 * opening really starts a program with the file as a single argument. The fake lookup answers from
 * a map and a fixed default application, so neither PATH nor xdg-mime is consulted. The launch
 * test writes a shell script that records its arguments. It then polls for that record, because
 * the program runs detached and the call returns before the script does.
 */
#include "output/spreadsheet_program.h"

#include <map>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "output/testing/qt_printers.h"

namespace tallyweave::output {
namespace {

// A system that has exactly the given executables and default application.
ProgramLookup lookupWith(std::map<QString, QString> executables, QString defaultApplication)
{
    // The map is captured by value. A name missing from it returns an empty QString, which the
    // code under test reads as not found.
    return {[executables](const QString& name) {
                const auto found = executables.find(name);
                return found == executables.end() ? QString() : found->second;
            },
            [defaultApplication] { return defaultApplication; }};
}

TEST(SpreadsheetProgram, PrefersTheDefaultApplicationThenLibreOffice)
{
    const QString file = QStringLiteral("/cache/Tallyweave results 1.xlsx");
    struct Case {
        const char* name;
        ProgramLookup lookup;
        std::optional<LaunchCommand> command;
    };
    // Covers each branch in order: xdg-open with a default, libreoffice without xdg-open, soffice
    // when no default exists, and two cases with no command.
    const Case cases[] = {
        {"default application through xdg-open",
         lookupWith({{"xdg-open", "/usr/bin/xdg-open"}, {"libreoffice", "/usr/bin/libreoffice"}},
                    "libreoffice-calc.desktop"),
         LaunchCommand{"/usr/bin/xdg-open", {file}}},
        {"default application but no xdg-open",
         lookupWith({{"libreoffice", "/usr/bin/libreoffice"}}, "libreoffice-calc.desktop"),
         LaunchCommand{"/usr/bin/libreoffice", {"--calc", file}}},
        {"xdg-open without a default for workbooks",
         lookupWith({{"xdg-open", "/usr/bin/xdg-open"}, {"soffice", "/opt/office/soffice"}}, ""),
         LaunchCommand{"/opt/office/soffice", {"--calc", file}}},
        {"xdg-open alone is not enough", lookupWith({{"xdg-open", "/usr/bin/xdg-open"}}, ""), std::nullopt},
        {"nothing installed", lookupWith({}, ""), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spreadsheetCommand(file, c.lookup), c.command);
        // isSpreadsheetInstalled must agree with whether a command was expected, even though it
        // passes no file.
        EXPECT_EQ(isSpreadsheetInstalled(c.lookup), c.command.has_value());
    }
}

TEST(SpreadsheetProgram, StartsTheProgramWithTheFileAsOneArgumentAndNoShell)
{
    QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("arguments"));
    const QString program = folder.filePath(QStringLiteral("fake-office"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes each argument on its own line to a .part file, then renames it. The
        // record therefore appears only once it is complete, and the polling loop never reads half
        // of it.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + QFile::encodeName(record) +
                     ".part'\nmv '" + QFile::encodeName(record) + ".part' '" + QFile::encodeName(record) + "'\n");
        script.close();
        // The owner-execute bit is what lets startDetached run the script.
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The name contains quotes, a semicolon, $(...), backticks and &, all of which a shell would
    // split on or execute.
    const QString file = folder.filePath(QStringLiteral("it's a \"book\"; $(touch pwned) `x` & more.xlsx"));

    // No xdg-open is given, so the libreoffice branch runs with "--calc" and the file.
    const Status status = openInSpreadsheetProgram(file, lookupWith({{"libreoffice", program}}, ""));

    ASSERT_TRUE(status.ok()) << status.description().toStdString();
    // Polls every 20 ms for up to 20 seconds for the detached script to finish.
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // Exactly two lines are expected, "--calc" and the whole path, which proves the file arrived
    // unsplit.
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), QStringLiteral("--calc\n") + file + QStringLiteral("\n"));
    // This file would exist only if a shell had run the $(touch pwned) in the name.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("pwned"))));
}

TEST(SpreadsheetProgram, ProgramThatCannotStartIsAFailure)
{
    QTemporaryDir folder;
    const QString notAProgram = folder.filePath(QStringLiteral("missing-office"));
    struct Case {
        const char* name;
        ProgramLookup lookup;
    };
    // The first case fails before anything starts; the second fails in startDetached because the
    // path was never created. Both must still explain themselves.
    const Case cases[] = {
        {"no program found", lookupWith({}, "")},
        {"found program cannot be run", lookupWith({{"libreoffice", notAProgram}}, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Status status = openInSpreadsheetProgram(folder.filePath(QStringLiteral("a.xlsx")), c.lookup);
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.description().isEmpty());
    }
}

}  // namespace
}  // namespace tallyweave::output
