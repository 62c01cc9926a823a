/*
 * Formats the text of a counting run's phases, time estimates, durations and row counts, and
 * drives the label and progress bar that RunStatus adds to the window's status bar. runStarted
 * starts the run clock and the phase clock and resets the phase and the end-of-reading time.
 * runProgress then updates both widgets from each report, switching between a bar measured in
 * thousandths and a busy bar. runFinished turns the run's reading and later times into the ratio
 * that the next run's estimate uses.
 */
#include "app/run_status.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include "engine/counter.h"

namespace tallyweave::app {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("RunStatus", text);
}

QString megabytes(qulonglong bytes)
{
    // Decimal megabytes to one place: 1,234,567 bytes gives "1.2".
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

// The bar counts in thousandths, so byte totals beyond an int still fit.
constexpr int kBarSteps = 1000;

}  // namespace

QString durationText(qint64 milliseconds)
{
    // Below a minute tenths are shown (2,500 ms gives "2.5 s"); above it whole seconds are
    // rounded, so 65,499 ms gives "1 min 5 s" and 119,600 ms gives "2 min 0 s".
    if (milliseconds < 60'000)
        return tr("%1 s").arg(double(milliseconds) / 1000.0, 0, 'f', 1);
    const qint64 seconds = (milliseconds + 500) / 1000;
    return tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

namespace {

QString estimateText(double secondsLeft)
{
    if (secondsLeft < 0)
        return {};
    // Rounding up: 4.2 s shows as "about 5 s left", and 75 s as "1 min 15 s".
    const qint64 seconds = static_cast<qint64>(std::ceil(secondsLeft));
    return seconds < 60 ? tr(", about %1 s left").arg(seconds)
                        : tr(", about %1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
}

// A phase after the reading: its name, and its part done and estimate where they are known.
QString stepText(const QString& name, const RunProgress& p, double secondsLeft)
{
    if (p.workTotal == 0)
        return name;
    // The cap keeps a report with workDone beyond workTotal at 100 %, and multiplying before
    // dividing keeps integer precision: 3 of 7 gives 300 / 7 = 42 %.
    const qulonglong percent = std::min(p.workDone, p.workTotal) * 100 / p.workTotal;
    return tr("%1: %2 %").arg(name).arg(percent) + estimateText(secondsLeft);
}

}  // namespace

QString runPhaseText(const RunProgress& p, double secondsLeft)
{
    switch (static_cast<engine::CountPhase>(p.phase)) {
    case engine::CountPhase::Spilling:
        // spills + 1 counts the write now going on, while Merging counts only the writes already
        // done.
        return stepText(tr("Writing the tally to disk (%1 times so far)").arg(p.spills + 1), p, secondsLeft);
    case engine::CountPhase::Merging:
        return stepText(tr("Merging the tally written to disk (%1 times)").arg(p.spills), p, secondsLeft);
    case engine::CountPhase::Ordering:
        return stepText(tr("Ordering the rows"), p, secondsLeft);
    case engine::CountPhase::Counting:
        return stepText(tr("Counting the phrases"), p, secondsLeft);
    case engine::CountPhase::Reading:
        break;
    }
    // Once every file is read but the phase still reports Reading, the label moves on instead of
    // showing "10 of 10"; with no files it still reads "0 of 0".
    if (p.filesTotal > 0 && p.filesDone >= p.filesTotal)
        return tr("Counting the phrases");
    QString text = tr("Reading files: %1 of %2").arg(p.filesDone).arg(p.filesTotal);
    if (p.bytesTotal > 0)
        text += tr(" (%1 of %2 MB)").arg(megabytes(p.bytesRead), megabytes(p.bytesTotal));
    else
        text += tr(" (%1 MB)").arg(megabytes(p.bytesRead));
    if (p.spills > 0)
        text += tr(", tally written to disk %1 times").arg(p.spills);
    return text + estimateText(secondsLeft);
}

QString rowCountText(qulonglong shown, qulonglong total, bool filtered, qulonglong ticked, qulonglong tickedShown)
{
    QString text;
    if (filtered)
        text = tr("%1 of %2 rows").arg(shown).arg(total);
    else
        text = total == 1 ? tr("1 result row") : tr("%1 result rows").arg(total);
    if (ticked > 0)
        text += tr(", %1 ticked").arg(ticked);
    // This does not depend on filtered, so it appears whenever fewer ticked rows are shown than
    // are ticked.
    if (tickedShown < ticked)
        text += tr(", %1 of them shown").arg(tickedShown);
    return text;
}

// Both widgets are parented to the status bar; the label stretches over the free space, and the
// bar stays at the right, hidden until a run starts.
RunStatus::RunStatus(QStatusBar* bar)
{
    m_label = new QLabel(bar);
    m_label->setObjectName(QStringLiteral("status"));
    m_bar = new QProgressBar(bar);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(160);
    m_bar->hide();
    bar->addWidget(m_label, 1);
    bar->addPermanentWidget(m_bar);
}

void RunStatus::runStarted(qulonglong filesTotal)
{
    m_clock.start();
    // Reset so that runProgress records the end of reading again for this run.
    m_readingMs = -1;
    m_phaseClock.start();
    m_phase = static_cast<int>(engine::CountPhase::Reading);
    m_bar->setRange(0, kBarSteps);
    m_bar->setValue(0);
    m_bar->show();
    m_label->setText(runPhaseText({0, filesTotal, 0, 0, 0, 0}, -1));
}

double runSecondsLeft(const RunProgress& p, qint64 elapsedMs, qint64 phaseElapsedMs, double afterReading)
{
    // An estimate from the first second or the first bytes would jump about: wait for both.
    if (p.workTotal > 0) {
        const double part = double(std::min(p.workDone, p.workTotal)) / double(p.workTotal);
        // Before a second in the phase, below 2 % done, or when finished, no estimate is given.
        if (phaseElapsedMs < 1000 || part < 0.02 || part >= 1.0)
            return -1;
        // 10 s into the phase at 25 % done gives 10 × 0.75 / 0.25 = 30 s left.
        return double(phaseElapsedMs) / 1000.0 * (1.0 - part) / part;
    }
    if (p.bytesTotal == 0 || p.bytesRead == 0 || p.bytesRead >= p.bytesTotal || elapsedMs < 1000)
        return -1;
    // The reading still to come, and what follows it at the pace of the last run.
    const double reading = double(elapsedMs) / 1000.0 * double(p.bytesTotal) / double(p.bytesRead);
    // After 4 s with 1 of 4 MB read, the reading takes 16 s: 12 s are left, plus 16 × afterReading
    // (1.0 at first), 28 s in all.
    return reading - double(elapsedMs) / 1000.0 + reading * afterReading;
}

double RunStatus::secondsLeft(const RunProgress& p) const
{
    return runSecondsLeft(p, m_clock.elapsed(), m_phaseClock.elapsed(), m_afterReading);
}

void RunStatus::runProgress(const RunProgress& p)
{
    // A new phase restarts the phase clock, so that phase's estimate counts only its own time.
    if (p.phase != m_phase || !m_phaseClock.isValid()) {
        m_phase = p.phase;
        m_phaseClock.start();
    }
    const bool reading = static_cast<engine::CountPhase>(p.phase) == engine::CountPhase::Reading
        && p.filesDone < p.filesTotal;
    // The first time the run is past the reading of every file.
    if (!reading && p.filesDone >= p.filesTotal && m_readingMs < 0)
        m_readingMs = m_clock.elapsed();
    // A phase that measures its own work takes precedence over file and byte progress.
    if (p.workTotal > 0) {
        const double part = double(std::min(p.workDone, p.workTotal)) / double(p.workTotal);
        m_bar->setRange(0, kBarSteps);
        // The part done becomes thousandths: 0.4236 gives 424.
        m_bar->setValue(static_cast<int>(std::lround(part * kBarSteps)));
        m_label->setText(runPhaseText(p, secondsLeft(p)));
        return;
    }
    if (reading) {
        // By bytes when the total is known, else by files.
        const double part = p.bytesTotal > 0 ? double(p.bytesRead) / double(p.bytesTotal)
                                             : double(p.filesDone) / double(p.filesTotal);
        m_bar->setRange(0, kBarSteps);
        m_bar->setValue(static_cast<int>(std::lround(std::clamp(part, 0.0, 1.0) * kBarSteps)));
    } else {
        m_bar->setRange(0, 0);  // a phase without a measure of its own: the bar shows work going on
    }
    // Past the reading, without a measure of its own, the line shows no estimate.
    m_label->setText(runPhaseText(p, reading ? secondsLeft(p) : -1));
}

void RunStatus::runFinished(const QString& rowsText, const QString& note)
{
    // How long the work after the reading took beside the reading, for the next estimate.
    if (m_clock.isValid() && m_readingMs >= 1000)
        m_afterReading = double(m_clock.elapsed() - m_readingMs) / double(m_readingMs);
    m_bar->hide();
    m_label->setText(tr("%1 in %2").arg(rowsText, durationText(m_clock.isValid() ? m_clock.elapsed() : 0)) + note);
}

void RunStatus::runStopped()
{
    m_bar->hide();
    m_label->setText(tr("Stopped."));
}

void RunStatus::showText(const QString& text)
{
    m_bar->hide();
    m_label->setText(text);
}

void RunStatus::showWorking(const QString& text)
{
    m_bar->setRange(0, 0);
    m_bar->show();
    m_label->setText(text);
}

QString RunStatus::text() const
{
    return m_label->text();
}

}  // namespace tallyweave::app
