// The window's status line: a text and a progress bar. While a counting run works it shows the
// phase with its progress and a time estimate; afterwards the rows, ticks and filter of the
// results. Window thread only.
#pragma once

#include <QElapsedTimer>
#include <QString>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace tallyweave::app {

// What a counting run has done so far, as the runner reports it.
struct RunProgress {
    qulonglong filesDone = 0;
    qulonglong filesTotal = 0;
    qulonglong bytesRead = 0;
    qulonglong bytesTotal = 0;  // 0 while not yet known
    int phase = 0;              // an engine::CountPhase
    qulonglong spills = 0;
    qulonglong workDone = 0;    // of the phase's own work, where it is known
    qulonglong workTotal = 0;   // 0: not known
};

// The phase line of a run: "Reading files: 3 of 10 (1.2 of 4.0 MB), about 5 s left", then
// "Counting the phrases", "Writing the tally to disk", "Merging ...", "Ordering the rows",
// each with its part done (": 42 %") where that is known. secondsLeft < 0 leaves the
// estimate out.
QString runPhaseText(const RunProgress& progress, double secondsLeft);

// Seconds left of a run, or < 0 while no estimate can be given: while files are read, the
// reading left and the work after it, which takes `afterReading` times the reading (as it
// did in the last run); in a later phase whose part done is known, that phase's time left.
double runSecondsLeft(const RunProgress& progress, qint64 elapsedMs, qint64 phaseElapsedMs, double afterReading);

// "1 result row", "20 result rows", "5 of 20 rows" (a filter is active), each followed by
// ", 3 ticked" when rows are ticked, or ", 3 ticked, 1 of them shown" when the filter hides
// some of them (tickedShown of the ticked rows are shown).
QString rowCountText(qulonglong shown, qulonglong total, bool filtered, qulonglong ticked, qulonglong tickedShown);

// "2.5 s", "1 min 5 s".
QString durationText(qint64 milliseconds);

class RunStatus {
public:
    // Adds its text and progress bar to the window's status bar.
    explicit RunStatus(QStatusBar* bar);

    // A run starts: the bar shows it, the clock starts.
    void runStarted(qulonglong filesTotal);
    void runProgress(const RunProgress& progress);
    // The run ended with rows; the line then reads e.g. "20 result rows in 2.5 s", followed
    // by `note` when given.
    void runFinished(const QString& rowsText, const QString& note = {});
    void runStopped();
    // A plain text, the bar hidden (the results' row count between runs).
    void showText(const QString& text);
    // A text with the bar showing that work goes on (a sort of many rows).
    void showWorking(const QString& text);

    QString text() const;
    QProgressBar* progressBar() const { return m_bar; }

private:
    double secondsLeft(const RunProgress& progress) const;

    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QElapsedTimer m_clock;
    QElapsedTimer m_phaseClock;  // since the phase shown began
    int m_phase = -1;
    qint64 m_readingMs = -1;     // when the last file had been read, in this run
    // The time after the reading beside the reading's, in the last run that finished; at
    // first as long again, which is near what counting many lengths takes.
    double m_afterReading = 1.0;
};

}  // namespace tallyweave::app
