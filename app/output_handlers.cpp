// The window's output commands: the results as a text file, on the clipboard, in a spreadsheet.
// Each runs on the window thread and lets the event queue run while it works, so the window
// keeps painting; one output command at a time.
#include "app/main_window.h"

#include <sys/stat.h>

#include <iterator>

#include <QCoreApplication>
#include <QFile>

#include "app/error_box.h"
#include "app/result_table_model.h"
#include "output/clipboard_text.h"
#include "output/handlers.h"
#include "output/results_text.h"
#include "output/spreadsheet_export.h"

namespace tallyweave::app {

namespace {

const QString kSaveTitle = QStringLiteral("Save");
// The types of the save dialog, in the order of their numbers below.
const QString kSaveFilter = QStringLiteral(
    "Text Files (*.txt)|*.txt|Tab-Separated Values With Counts (*.tsv)|*.tsv|"
    "Comma-Separated Values With Counts (*.csv)|*.csv|All Files (*.*)|*.*|");

// The extensions of the save dialog's first three types; the fourth, "All Files", has none.
const QString kTypeExtensions[] = {QStringLiteral("txt"), QStringLiteral("tsv"), QStringLiteral("csv")};

// What the chosen type of the save dialog writes: the phrases alone, or the rows with counts.
output::ResultsFormat formatOfType(int type)
{
    switch (type) {
    case 1: return output::ResultsFormat::TabSeparated;
    case 2: return output::ResultsFormat::CommaSeparated;
    default: return output::ResultsFormat::Text;
    }
}

struct SaveTarget {
    QString path;
    output::ResultsFormat format = output::ResultsFormat::Text;
};

// Where the save goes and what it writes, from the chosen path and type. A name without an
// extension gets the type's extension and format; a name whose extension the type's pattern
// matches gets the type's format; otherwise ("All Files", or a name the type's pattern does not
// match) the extension typed decides: ".tsv" and ".csv" the rows with counts, anything else the
// phrases alone. Extensions are compared without regard to case.
SaveTarget saveTarget(const QString& chosen, int type)
{
    const QString name = chosen.mid(chosen.lastIndexOf(u'/') + 1);
    // A name's leading dot starts no extension (".results" is a hidden file's name).
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString extension = hasExtension ? name.mid(dot + 1).toLower() : QString();
    const bool ofType = type >= 0 && type < static_cast<int>(std::size(kTypeExtensions));
    // "Text Files" writes a name typed without extension exactly as typed, as it always did;
    // the types with counts give it their extension.
    if (ofType && !hasExtension)
        return {type == 0 ? chosen : chosen + u'.' + kTypeExtensions[type], formatOfType(type)};
    if (ofType && extension == kTypeExtensions[type])
        return {chosen, formatOfType(type)};
    for (int t = 0; t < static_cast<int>(std::size(kTypeExtensions)); ++t)
        if (extension == kTypeExtensions[t])
            return {chosen, formatOfType(t)};
    return {chosen, output::ResultsFormat::Text};
}

output::Yield windowYield()
{
    return output::Yield{[] { QCoreApplication::processEvents(); }};
}

// True when the system can report the path's status; anything that cannot be examined is false.
bool pathExists(const QString& path)
{
    struct stat status {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

// Shows one error box per failed step of an output, in the order they happened.
void reportFailures(StepTrap& trap, const output::Report& report)
{
    for (const output::StepFailure& failure : report.failures())
        trap.report(failure.step, failure.description);
}

// Holds the window's "output working" flag for one command. A command that finds it already
// held was clicked while another output yields to the event queue, and does nothing. While it
// works, a new sort or filter that becomes ready waits, so the output reads one list.
class OutputCommand {
public:
    OutputCommand(bool& running, ResultTableModel& results)
        : m_running(running), m_results(results), m_entered(!running)
    {
        if (m_entered) {
            m_running = true;
            m_results.holdArrangement(true);
        }
    }
    ~OutputCommand()
    {
        if (m_entered) {
            m_running = false;
            m_results.holdArrangement(false);
        }
    }
    OutputCommand(const OutputCommand&) = delete;
    OutputCommand& operator=(const OutputCommand&) = delete;

    bool entered() const { return m_entered; }

private:
    bool& m_running;
    ResultTableModel& m_results;
    bool m_entered;
};

}  // namespace

void MainWindow::PushButton6_Click()
{
    using namespace output::save_steps;
    const OutputCommand command(m_outputRunning, *m_results);
    if (!command.entered())
        return;
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton6_Click")));

    // The dialog asks no overwrite question and adds no extension: the handler does both.
    QString path;
    int type = 0;
    trap.step(kShowDialog, [&] { path = m_dialogs.saveFile(kSaveTitle, kSaveFilter, &type); });
    if (path.isEmpty())
        return;
    const SaveTarget target = saveTarget(path, type);
    path = target.path;

    bool overwrite = true;
    if (trap.test(kCheckExists, [&] { return pathExists(path); })) {
        trap.step(kAskOverwrite, [&] {
            overwrite = m_dialogs.message(output::overwriteQuestion(path), m_appTitle,
                                          MessageButtons::YesNo, MessageIcon::None)
                        == Answer::Yes;
        });
    }
    if (!overwrite)
        return;

    trap.step(kShowHourglass, [&] { setPointer(PointerStyle::Hourglass); });
    // Written beside the target and renamed over it at the end: a failed save leaves the old
    // file as it was, and a target that cannot be written is reported once.
    trap.step(kOpen, [&] {
        const ResultTableSource results(*m_results);
        reportFailures(trap, output::saveResultsText(results, path, windowYield(), target.format));
    });
    // A counting run started meanwhile still needs the hourglass; it clears it when it ends.
    trap.step(kShowArrow, [&] { setPointer(m_busy ? PointerStyle::Hourglass : PointerStyle::Arrow); });
}

void MainWindow::PushButton8_Click()
{
    using namespace output::copy_steps;
    const OutputCommand command(m_outputRunning, *m_results);
    if (!command.entered())
        return;
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton8_Click")));
    if (tickedRowsHidden()) {
        message(output::tickedRowsHiddenMessage(m_results->checkedCount(), output::nothingCopiedOutcome()));
        return;
    }
    trap.step(kCopyList, [&] {
        const ResultTableSource results(*m_results);
        reportFailures(trap, output::CopyListToClipboard(results, m_platform.clipboard(), windowYield()));
    });
    trap.step(kShowMessage, [&] { message(output::copiedMessage()); });
}

bool MainWindow::tickedRowsHidden() const
{
    return m_results->checkedCount() > 0 && m_results->checkedShownCount() == 0;
}

bool MainWindow::SaveResultsAsExcelFileIsExcelInstalled()
{
    // Anything that goes wrong while looking counts as not found; it is never reported.
    bool installed = false;
    try {
        installed = m_platform.spreadsheetInstalled();
    } catch (const std::exception&) {
    }
    if (!installed)
        message(output::spreadsheetMissingTestMessage());
    return installed;
}

void MainWindow::PushButton2_Click()
{
    using namespace output::export_steps;
    const OutputCommand command(m_outputRunning, *m_results);
    if (!command.entered())
        return;
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton2_Click")));

    if (trap.test(kCheckInstalled, [&] { return !SaveResultsAsExcelFileIsExcelInstalled(); })) {
        trap.step(kTellNotInstalled, [&] { message(output::spreadsheetMissingHandlerMessage()); });
        return;
    }
    if (tickedRowsHidden()) {
        message(output::tickedRowsHiddenMessage(m_results->checkedCount(), output::noWorkbookOutcome()));
        return;
    }
    const ResultTableSource results(*m_results);
    if (!trap.test(kCheckEmpty, [&] { return output::hasRowsToExport(results); }))
        return;

    trap.step(kShowHourglass, [&] { setPointer(PointerStyle::Hourglass); });
    std::unique_ptr<output::Spreadsheet> sheet;
    trap.step(kStart, [&] {
        sheet = m_platform.newSpreadsheet();
        if (!sheet)
            throw StepFailure(QStringLiteral("The spreadsheet program could not be started."));
    });
    if (sheet) {
        // Each failure is shown as it happens, so the user reads it before the workbook opens.
        trap.step(kStart, [&] {
            output::exportToSpreadsheet(results, *sheet, windowYield(), [&](const output::StepFailure& failure) {
                trap.report(failure.step, failure.description);
            });
        });
    }
    trap.step(kShowDefaultPointer, [&] { setPointer(m_busy ? PointerStyle::Hourglass : PointerStyle::Default); });
}

}  // namespace tallyweave::app
