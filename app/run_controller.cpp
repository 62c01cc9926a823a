#include "app/run_controller.h"

#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>

#include "app/count_runner.h"
#include "app/error_box.h"
#include "app/input_list_controller.h"
#include "app/length_boxes.h"
#include "app/list_size.h"
#include "app/result_table_model.h"
#include "app/results_controller.h"
#include "app/reading_options.h"
#include "app/run_status.h"
#include "app/window_pointer.h"
#include "engine/lengths.h"
#include "filelist/input_file_list.h"
#include "filelist/system_path.h"

namespace tallyweave::app {

namespace {

// The steps of PushButton7_Click that read the lengths: a ticked box's caption, a typed entry.
constexpr int kBoxCaptionStep = 118;
constexpr int kTypedEntryStep = 142;

int lengthProblemStep(engine::LengthSource source)
{
    return source == engine::LengthSource::BoxCaption ? kBoxCaptionStep : kTypedEntryStep;
}

// "; 2 folders left by runs that did not end removed (883.0 MB freed)", or nothing.
QString staleFoldersText(const engine::StaleFolders& removed)
{
    if (removed.folders == 0)
        return {};
    return QStringLiteral("; %1 left by runs that did not end removed (%2 MB freed)")
        .arg(removed.folders == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(removed.folders))
        .arg(double(removed.bytes) / 1e6, 0, 'f', 1);
}

}  // namespace

RunController::RunController(const WindowContext& context, InputListController& inputs, ResultsController& results,
                             LengthBoxes& lengths, RunStatus& status, QPushButton* button, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_inputs(inputs),
      m_results(results),
      m_lengths(lengths),
      m_status(status),
      m_button(button),
      m_runner(new CountRunner(this))
{
    connect(m_runner, &CountRunner::progress, this,
            [this](qulonglong done, qulonglong total, qulonglong bytes, int phase, qulonglong spills,
                   qulonglong workDone, qulonglong workTotal) {
                if (m_busy)
                    m_status.runProgress(
                        {done, total, bytes, m_runner->bytesTotal(), phase, spills, workDone, workTotal});
            });
    connect(m_runner, &CountRunner::fileFailed, this, &RunController::showFileFailure);
    connect(m_runner, &CountRunner::finished, this, &RunController::finishCount);
    connect(&m_inputs, &InputListController::sizeMeasured, this, [this](int files, qulonglong bytes) {
        if (!m_busy)
            m_status.showText(listSizeText(files, bytes));
    });
}

RunController::~RunController()
{
    m_runner->cancel();
}

void RunController::PushButton7_Click()
{
    if (m_busy)
        return;
    m_busy = true;
    StepTrap trap(m_context.dialogs, formLocation(QStringLiteral("PushButton7_Click")));
    if (m_inputs.list().Count() == 0) {
        m_context.message(QStringLiteral("No files added."));
        m_busy = false;
        emit countingEnded();
        return;
    }

    const std::vector<engine::LengthBox> boxes = m_lengths.boxes();
    const QString typed = m_lengths.typedField()->text();
    if (!typed.isEmpty())
        m_context.pointer.set(PointerStyle::Hourglass);
    const engine::LengthList lengths = engine::buildLengthList(boxes, typed.toStdString());
    for (const engine::LengthProblem& problem : lengths.problems)
        trap.report(lengthProblemStep(problem.source), QString::fromStdString(problem.description));
    if (lengths.lengths.empty()) {
        m_context.pointer.set(PointerStyle::Default);
        m_context.message(QStringLiteral("You forgot to select number of phrases."));
        m_busy = false;
        emit countingEnded();
        return;
    }

    // The reading options; a stop word list that cannot be read stops the run before it starts.
    const ReadingChoices reading = loadReadingChoices(m_context.settings, m_context.programFolder);
    QString problem;
    std::optional<std::vector<std::string>> stopWords = stopWordsOf(reading, problem);
    if (!stopWords) {
        m_context.pointer.set(PointerStyle::Default);
        m_context.dialogs.message(problem, m_context.title, MessageButtons::Ok, MessageIcon::Warning);
        m_busy = false;
        emit countingEnded();
        return;
    }

    m_results.model().clear();
    m_inputs.cancelSizeMeasure();
    m_fileFailures.clear();
    m_quietFileErrors = false;
    // The run takes its list of paths now; rows moved or added later do not change it.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(m_inputs.list().Count()));
    for (const QString& path : m_inputs.list().paths())
        paths.push_back(filelist::pathToSystem(path));
    m_context.pointer.set(PointerStyle::Hourglass);
    m_status.runStarted(paths.size());
    m_button->setText(kStopCaption);
    engine::CountOptions options;
    options.lengths = lengths.lengths;
    options.stopAtPunctuation = reading.stopAtPunctuation;
    options.stopWords = std::move(*stopWords);
    options.htmlAsText = reading.htmlAsText;
    m_runner->start(std::move(paths), std::move(options));
}

void RunController::Options_Click()
{
    const ReadingChoices current = loadReadingChoices(m_context.settings, m_context.programFolder);
    if (const std::optional<ReadingChoices> chosen = m_context.dialogs.options(current, m_context.title))
        saveReadingChoices(m_context.settings, *chosen);
}

void RunController::showFileFailure(const QString& path, const QString& reason)
{
    const QString shownPath = filelist::pathForDisplay(path);
    m_fileFailures << shownPath + QStringLiteral(": ") + reason;
    // Once the user asked for no more, the run goes on at once and the end box lists them all.
    if (!m_quietFileErrors) {
        m_quietFileErrors = showApplicationErrorWithCheckBox(
            m_context.dialogs, formLocation(QStringLiteral("PushButton7_Click")), 162, reason + QStringLiteral(": ") + shownPath,
            QStringLiteral("Do not show further file errors in this run"));
    }
    m_runner->acknowledgeFailure();
}

void RunController::finishCount()
{
    engine::CountResult result = m_runner->takeResult();
    m_runner->waitFor(1000);
    // A run that failed as a whole is reported at the step that adds to the tally, where it
    // runs out of room; it ends with "Done." and no rows, as after any failed step.
    const QString failure = m_runner->failure();
    if (!failure.isEmpty())
        showApplicationError(m_context.dialogs, formLocation(QStringLiteral("PushButton7_Click")), 218, failure);
    // A run stopped by the user stays stopped, even when the worker finished before it looked.
    const bool stopped = result.cancelled || m_stopRequested;
    m_stopRequested = false;
    if (!stopped)
        m_results.model().setRows(std::move(result.rows));
    m_context.pointer.set(PointerStyle::Default);
    m_busy = false;
    m_button->setText(kStartCaption);
    m_button->setEnabled(true);
    if (stopped) {
        m_status.runStopped();
    } else {
        m_status.runFinished(m_results.rowCountText(), staleFoldersText(m_runner->staleFoldersRemoved()));
        if (m_fileFailures.isEmpty()) {
            m_context.message(QStringLiteral("Done."));
        } else {
            const auto failed = m_fileFailures.size();
            m_context.dialogs.messageWithDetails(
                QStringLiteral("Done."),
                failed == 1 ? QStringLiteral("1 file could not be read.")
                            : QStringLiteral("%1 files could not be read.").arg(failed),
                m_fileFailures.join(QStringLiteral("\r\n")), m_context.title, MessageButtons::Ok, MessageIcon::None);
        }
    }
    m_fileFailures.clear();
    emit countingEnded();
}

void RunController::startOrStopCounting()
{
    if (m_busy && m_runner->running())
        stopCounting();
    else
        PushButton7_Click();
}

void RunController::stopCounting()
{
    // The worker ends at its next look at the flag and then reports a cancelled run.
    if (m_busy && m_runner->running()) {
        m_stopRequested = true;
        m_runner->cancel();
        // Until the run has ended the button shows that the press was taken.
        m_button->setText(kStoppingCaption);
        m_button->setEnabled(false);
    }
}

}  // namespace tallyweave::app
