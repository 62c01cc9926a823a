// The counting run's handlers: "Start Counting Phrases" (and Stop while a run works), the
// unreadable files it meets, and its end. The counting itself runs on CountRunner's worker.
#include "app/main_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/count_runner.h"
#include "app/error_box.h"
#include "app/list_size.h"
#include "app/result_table_model.h"
#include "app/run_status.h"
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

void MainWindow::PushButton7_Click()
{
    if (m_busy)
        return;
    m_busy = true;
    StepTrap trap(m_dialogs, formLocation(QStringLiteral("PushButton7_Click")));
    if (m_inputList->Count() == 0) {
        message(QStringLiteral("No files added."));
        m_busy = false;
        emit countingEnded();
        return;
    }

    std::vector<engine::LengthBox> boxes;
    for (int i = 0; i < kLengthBoxes; ++i)
        boxes.push_back({lengthBoxValue(i), check1(i)->text().toStdString()});
    const QString typed = m_text1->text();
    if (!typed.isEmpty())
        setPointer(PointerStyle::Hourglass);
    const engine::LengthList lengths = engine::buildLengthList(boxes, typed.toStdString());
    for (const engine::LengthProblem& problem : lengths.problems)
        trap.report(lengthProblemStep(problem.source), QString::fromStdString(problem.description));
    if (lengths.lengths.empty()) {
        setPointer(PointerStyle::Default);
        message(QStringLiteral("You forgot to select number of phrases."));
        m_busy = false;
        emit countingEnded();
        return;
    }

    m_results->clear();
    m_listSize->cancel();
    m_fileFailures.clear();
    m_quietFileErrors = false;
    // The run takes its list of paths now; rows moved or added later do not change it.
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(m_inputList->Count()));
    for (const QString& path : m_inputList->paths())
        paths.push_back(filelist::pathToSystem(path));
    setPointer(PointerStyle::Hourglass);
    m_runStatus->runStarted(paths.size());
    m_buttons[7]->setText(kStopCaption);
    engine::CountOptions options;
    options.lengths = lengths.lengths;
    m_runner->start(std::move(paths), std::move(options));
}

void MainWindow::showFileFailure(const QString& path, const QString& reason)
{
    const QString shownPath = filelist::pathForDisplay(path);
    m_fileFailures << shownPath + QStringLiteral(": ") + reason;
    // Once the user asked for no more, the run goes on at once and the end box lists them all.
    if (!m_quietFileErrors) {
        m_quietFileErrors = showApplicationErrorWithCheckBox(
            m_dialogs, formLocation(QStringLiteral("PushButton7_Click")), 162, reason + QStringLiteral(": ") + shownPath,
            QStringLiteral("Do not show further file errors in this run"));
    }
    m_runner->acknowledgeFailure();
}

void MainWindow::finishCount()
{
    engine::CountResult result = m_runner->takeResult();
    m_runner->waitFor(1000);
    // A run that failed as a whole is reported at the step that adds to the tally, where it
    // runs out of room; it ends with "Done." and no rows, as after any failed step.
    const QString failure = m_runner->failure();
    if (!failure.isEmpty())
        showApplicationError(m_dialogs, formLocation(QStringLiteral("PushButton7_Click")), 218, failure);
    // A run stopped by the user stays stopped, even when the worker finished before it looked.
    const bool stopped = result.cancelled || m_stopRequested;
    m_stopRequested = false;
    if (!stopped)
        m_results->setRows(std::move(result.rows));
    setPointer(PointerStyle::Default);
    m_busy = false;
    m_buttons[7]->setText(kStartCaption);
    m_buttons[7]->setEnabled(true);
    if (stopped) {
        m_runStatus->runStopped();
    } else {
        m_runStatus->runFinished(rowCountText(), staleFoldersText(m_runner->staleFoldersRemoved()));
        if (m_fileFailures.isEmpty()) {
            message(QStringLiteral("Done."));
        } else {
            const auto failed = m_fileFailures.size();
            m_dialogs.messageWithDetails(
                QStringLiteral("Done."),
                failed == 1 ? QStringLiteral("1 file could not be read.")
                            : QStringLiteral("%1 files could not be read.").arg(failed),
                m_fileFailures.join(QStringLiteral("\r\n")), m_appTitle, MessageButtons::Ok, MessageIcon::None);
        }
    }
    m_fileFailures.clear();
    emit countingEnded();
}

void MainWindow::startOrStopCounting()
{
    if (m_busy && m_runner->running())
        stopCounting();
    else
        PushButton7_Click();
}

void MainWindow::stopCounting()
{
    // The worker ends at its next look at the flag and then reports a cancelled run.
    if (m_busy && m_runner->running()) {
        m_stopRequested = true;
        m_runner->cancel();
        // Until the run has ended the button shows that the press was taken.
        m_buttons[7]->setText(kStoppingCaption);
        m_buttons[7]->setEnabled(false);
    }
}

}  // namespace tallyweave::app
