// The counting run's controller: "Start Counting Phrases" (and Stop while a run works), the
// run's progress on the status line, the files it cannot read, a run that fails as a whole,
// and the box at its end. The counting itself runs on CountRunner's worker; everything here
// runs on the window thread. While no run works, the status line tells the input list's size.
#pragma once

#include <QObject>
#include <QStringList>

#include "app/window_context.h"

class QPushButton;

namespace tallyweave::app {

class CountRunner;
class InputListController;
class LengthBoxes;
class ResultsController;
class RunStatus;

// The counting button's caption, at rest and while a run works.
inline const QString kStartCaption = QStringLiteral("Start Counting Phrases");
inline const QString kStopCaption = QStringLiteral("Stop Counting Phrases");
inline const QString kStoppingCaption = QStringLiteral("Stopping\u2026");

class RunController final : public QObject {
    Q_OBJECT
public:
    // Counts the input list's files at the lengths chosen in the boxes into the results; the
    // button is the one that starts and stops a run. Everything given must outlive this object.
    RunController(const WindowContext& context, InputListController& inputs, ResultsController& results,
                  LengthBoxes& lengths, RunStatus& status, QPushButton* button, QObject* parent = nullptr);
    ~RunController() override;

    void PushButton7_Click();  // "Start Counting Phrases"
    // "Options…": how the text is cut into phrases, kept in the settings for every run after.
    void Options_Click();
    // The counting button: starts a run, or while one works stops it.
    void startOrStopCounting();
    // Ends the working run at once: no rows, "Stopped." on the status line, no box.
    void stopCounting();

    // A run works, from the press of the button until its end.
    bool counting() const { return m_busy; }
    CountRunner& countRunner() { return *m_runner; }

signals:
    // A counting run has ended with one of its three messages.
    void countingEnded();

private:
    void finishCount();
    void showFileFailure(const QString& path, const QString& reason);

    WindowContext m_context;
    InputListController& m_inputs;
    ResultsController& m_results;
    LengthBoxes& m_lengths;
    RunStatus& m_status;
    QPushButton* m_button;
    CountRunner* m_runner;
    bool m_busy = false;
    // The files this run could not read, as "path: reason", and whether the user asked to see
    // no further box for them.
    QStringList m_fileFailures;
    bool m_quietFileErrors = false;
    // The user pressed Stop during this run.
    bool m_stopRequested = false;
};

}  // namespace tallyweave::app
