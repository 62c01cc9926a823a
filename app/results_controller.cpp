#include "app/results_controller.h"

#include <sys/stat.h>

#include <iterator>

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>

#include "app/error_box.h"
#include "app/filter_bar.h"
#include "app/platform.h"
#include "app/result_commands.h"
#include "app/result_table_model.h"
#include "app/run_status.h"
#include "app/window_pointer.h"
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

ResultsController::ResultsController(const WindowContext& context, QTableView* view, FilterBar* filterBar,
                                     RunStatus& status, std::function<bool()> counting, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_view(view),
      m_filterBar(filterBar),
      m_status(status),
      m_counting(std::move(counting)),
      m_model(new ResultTableModel(this))
{
    m_view->setModel(m_model);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSortIndicator(kFrequencyColumn, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    m_view->setSortingEnabled(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_commands = new ResultCommands(m_view, m_model);

    connect(m_filterBar, &FilterBar::filterChanged, m_model, &ResultTableModel::setFilter);
    // Ctrl+F goes to the filter's text, as find does in other programs.
    connect(new QShortcut(QKeySequence::Find, &m_context.window), &QShortcut::activated, this, [this] {
        m_filterBar->textField()->setFocus(Qt::ShortcutFocusReason);
        m_filterBar->textField()->selectAll();
    });
    connect(m_model, &ResultTableModel::rowsReplaced, this, [this] {
        m_filterBar->setWordCounts(m_model->wordCounts());
        const RowSort& sort = m_model->rowSort();
        m_view->horizontalHeader()->setSortIndicator(sort.column,
                                                     sort.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    const auto showCount = [this] {
        if (!m_counting())
            showRowCount();
    };
    connect(m_model, &QAbstractItemModel::modelReset, this, showCount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, showCount);
    connect(m_model, &ResultTableModel::checksChanged, this, showCount);
    connect(m_model, &ResultTableModel::arrangingStarted, this, showCount);
    connect(m_model, &ResultTableModel::arrangementChanged, this, showCount);
    m_view->viewport()->installEventFilter(this);
}

bool ResultsController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonDblClick)
        removeSelectedRow();
    return QObject::eventFilter(watched, event);
}

void ResultsController::removeSelectedRow()
{
    if (m_context.pointer.busy() || m_model->size() == 0)
        return;
    // The first selected row; read from the ranges, as millions of rows may be selected.
    const QItemSelection selected = m_view->selectionModel()->selection();
    int first = -1;
    for (const QItemSelectionRange& range : selected)
        if (first < 0 || range.top() < first)
            first = range.top();
    if (first >= 0)
        m_model->removeRowAt(first);
}

void ResultsController::PushButton9_Click()
{
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton9_Click")));
    trap.step(100, [&] { m_model->clear(); });
}

QString ResultsController::rowCountText() const
{
    return app::rowCountText(m_model->size(), m_model->totalSize(), m_model->isFiltered(),
                             m_model->checkedCount(), m_model->checkedShownCount());
}

void ResultsController::showRowCount()
{
    if (m_model->arranging())
        m_status.showWorking(tr("Sorting and filtering %1 rows...").arg(m_model->totalSize()));
    else
        m_status.showText(rowCountText());
}

void ResultsController::PushButton6_Click()
{
    using namespace output::save_steps;
    const OutputCommand command(m_outputRunning, *m_model);
    if (!command.entered())
        return;
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton6_Click")));

    // The dialog asks no overwrite question and adds no extension: the handler does both.
    QString path;
    int type = 0;
    trap.step(kShowDialog, [&] { path = m_context.dialogs.saveFile(kSaveTitle, kSaveFilter, &type); });
    if (path.isEmpty())
        return;
    const SaveTarget target = saveTarget(path, type);
    path = target.path;

    bool overwrite = true;
    if (trap.test(kCheckExists, [&] { return pathExists(path); })) {
        trap.step(kAskOverwrite, [&] {
            overwrite = m_context.dialogs.message(output::overwriteQuestion(path), m_context.title,
                                                  MessageButtons::YesNo, MessageIcon::None)
                        == Answer::Yes;
        });
    }
    if (!overwrite)
        return;

    trap.step(kShowHourglass, [&] { m_context.pointer.set(PointerStyle::Hourglass); });
    // Written beside the target and renamed over it at the end: a failed save leaves the old
    // file as it was, and a target that cannot be written is reported once.
    trap.step(kOpen, [&] {
        const ResultTableSource results(*m_model);
        reportFailures(trap, output::saveResultsText(results, path, windowYield(), target.format));
    });
    // A counting run started meanwhile still needs the hourglass; it clears it when it ends.
    trap.step(kShowArrow,
              [&] { m_context.pointer.set(m_counting() ? PointerStyle::Hourglass : PointerStyle::Arrow); });
}

void ResultsController::PushButton8_Click()
{
    using namespace output::copy_steps;
    const OutputCommand command(m_outputRunning, *m_model);
    if (!command.entered())
        return;
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton8_Click")));
    if (tickedRowsHidden()) {
        m_context.message(output::tickedRowsHiddenMessage(m_model->checkedCount(), output::nothingCopiedOutcome()));
        return;
    }
    trap.step(kCopyList, [&] {
        const ResultTableSource results(*m_model);
        reportFailures(trap, output::CopyListToClipboard(results, m_context.platform.clipboard(), windowYield()));
    });
    trap.step(kShowMessage, [&] { m_context.message(output::copiedMessage()); });
}

bool ResultsController::tickedRowsHidden() const
{
    return m_model->checkedCount() > 0 && m_model->checkedShownCount() == 0;
}

bool ResultsController::SaveResultsAsExcelFileIsExcelInstalled()
{
    // Anything that goes wrong while looking counts as not found; it is never reported.
    bool installed = false;
    try {
        installed = m_context.platform.spreadsheetInstalled();
    } catch (const std::exception&) {
    }
    if (!installed)
        m_context.message(output::spreadsheetMissingTestMessage());
    return installed;
}

void ResultsController::PushButton2_Click()
{
    using namespace output::export_steps;
    const OutputCommand command(m_outputRunning, *m_model);
    if (!command.entered())
        return;
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton2_Click")));

    if (trap.test(kCheckInstalled, [&] { return !SaveResultsAsExcelFileIsExcelInstalled(); })) {
        trap.step(kTellNotInstalled, [&] { m_context.message(output::spreadsheetMissingHandlerMessage()); });
        return;
    }
    if (tickedRowsHidden()) {
        m_context.message(output::tickedRowsHiddenMessage(m_model->checkedCount(), output::noWorkbookOutcome()));
        return;
    }
    const ResultTableSource results(*m_model);
    if (!trap.test(kCheckEmpty, [&] { return output::hasRowsToExport(results); }))
        return;

    trap.step(kShowHourglass, [&] { m_context.pointer.set(PointerStyle::Hourglass); });
    std::unique_ptr<output::Spreadsheet> sheet;
    trap.step(kStart, [&] {
        sheet = m_context.platform.newSpreadsheet();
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
    trap.step(kShowDefaultPointer,
              [&] { m_context.pointer.set(m_counting() ? PointerStyle::Hourglass : PointerStyle::Default); });
}

}  // namespace tallyweave::app
