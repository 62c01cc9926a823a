// Form1, the program's one window: the two lists, the eleven buttons, the phrase-length frame
// and a status line, with the handlers of every button. Everything runs on the window thread
// except the counting itself, which runs on a worker (CountRunner).
#pragma once

#include <array>
#include <memory>

#include <QCursor>
#include <QMainWindow>

#include "app/dialogs.h"
#include "app/platform.h"
#include "app/settings_store.h"

class QCheckBox;
class QDragMoveEvent;
class QDropEvent;
class QMouseEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tallyweave::filelist {
class InputFileList;
}

namespace tallyweave::app {

class CountRunner;
class FilterBar;
class InputListCommands;
class ListSize;
class WindowGeometry;
class ResultCommands;
class RunStatus;
class ResultTableModel;

// The window's pointer styles, with the numbers the program has always used.
enum class PointerStyle { Default = 0, Arrow = 1, Hourglass = 11, Custom = 99 };

inline constexpr int kLengthBoxes = 18;

// The counting button's caption, at rest and while a run works.
inline const QString kStartCaption = QStringLiteral("Start Counting Phrases");
inline const QString kStopCaption = QStringLiteral("Stop Counting Phrases");
inline const QString kStoppingCaption = QStringLiteral("Stopping\u2026");

// The product name cut at its last blank until at most 40 characters remain (at least one
// cut); a name without a blank stays whole.
QString applicationTitleFor(const QString& productName);

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Dialogs& dialogs, SettingsStore& settings, Platform& platform,
               QString programFolder, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The start-up sequence; run once while the window is still hidden.
    void Form_Load();

    void PushButton1_Click();   // "Add File(s)"
    void PushButton2_Click();   // "Save Results As Excel File"
    void PushButton3_Click();   // "Clear List" under the input list
    void PushButton4_Click();   // "Add All Word File(s) In Folder"
    void PushButton5_Click();   // general "Help"
    void PushButton6_Click();   // "Save Results As Text File"
    void PushButton7_Click();   // "Start Counting Phrases"
    // The button under the phrase lengths: starts a run, or while one works stops it.
    void startOrStopCounting();
    // Ends the working run at once: no rows, "Stopped." on the status line, no box.
    void stopCounting();
    void PushButton8_Click();   // "Copy Results To Clipboard"
    void PushButton9_Click();   // "Clear List" under the results
    void PushButton10_Click();  // "Help" beside the phrase lengths
    void PushButton11_Click();  // "Load Sample/Example Files"

    // Drops onto the input list, and reordering its rows by dragging.
    void ListView1_OLEDragOver(QDragMoveEvent* event);
    void ListView1_OLEDragDrop(QDropEvent* event);
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& position);
    void ListView1_MouseUp();

    // Removal by double-click or the Delete key: the selected rows of the input list, the
    // first selected row of the results, unless the window is busy.
    void removeSelectedInputRow();
    void removeSelectedResultRow();

    PointerStyle pointer() const { return m_pointer; }
    void setPointer(PointerStyle style);
    bool busy() const { return m_pointer == PointerStyle::Hourglass; }
    bool counting() const { return m_busy; }
    const QString& applicationTitle() const { return m_appTitle; }

    filelist::InputFileList& inputList() { return *m_inputList; }
    ResultTableModel& results() { return *m_results; }
    QTableView* listView1() const { return m_listView1; }
    QTableView* listView2() const { return m_listView2; }
    QCheckBox* check1(int index) const { return m_check1[static_cast<std::size_t>(index)]; }
    QLineEdit* text1() const { return m_text1; }
    QPushButton* pushButton(int number) const { return m_buttons[static_cast<std::size_t>(number)]; }
    QGroupBox* frame1() const { return m_frame1; }
    QString statusText() const;
    RunStatus& runStatus() { return *m_runStatus; }
    FilterBar* filterBar() const { return m_filterBar; }
    ResultCommands& resultCommands() { return *m_resultCommands; }
    InputListCommands& inputListCommands() { return *m_inputCommands; }
    WindowGeometry& windowGeometry() { return *m_geometry; }
    const QCursor& customCursor() const { return m_customCursor; }
    CountRunner& countRunner() { return *m_runner; }

signals:
    // A counting run has ended with one of its three messages.
    void countingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    // The results list's sorting, filter bar and tick commands.
    void createResultsView();
    void placeControls();
    void applySkin();
    int lengthBoxValue(int index) const;
    void setLengthBoxValue(int index, int value);
    // Step 108 of the start-up: records the sample files while no sample list is stored.
    void BuildSampleListIfMissing();
    void message(const QString& text);
    // The spreadsheet export's test: true when a spreadsheet program is found; otherwise it
    // tells the user so and answers false.
    bool SaveResultsAsExcelFileIsExcelInstalled();
    // Rows are ticked, but the filter shows none of them: the copy and the export say so and
    // do nothing, where with nothing ticked at all they work as they always have.
    bool tickedRowsHidden() const;
    void finishCount();
    void showFileFailure(const QString& path, const QString& reason);
    void showRowCount();
    QString rowCountText() const;

    Dialogs& m_dialogs;
    SettingsStore& m_settings;
    Platform& m_platform;
    QString m_programFolder;
    QString m_appTitle;
    PointerStyle m_pointer = PointerStyle::Default;
    QCursor m_customCursor;
    bool m_busy = false;
    // The files this run could not read, as "path: reason", and whether the user asked to see
    // no further box for them.
    QStringList m_fileFailures;
    bool m_quietFileErrors = false;
    // The user pressed Stop during this run.
    bool m_stopRequested = false;
    // A save, copy or export is working; a second one is refused until it ends.
    bool m_outputRunning = false;

    // The width beyond the described one that the lists' first columns were given.
    int m_columnsExtraWidth = 0;

    // Row reordering by dragging in the input list.
    bool m_isDraggingRow = false;
    int m_draggedRow = 0;  // 1-based; 0 when none

    filelist::InputFileList* m_inputList = nullptr;
    ResultTableModel* m_results = nullptr;
    CountRunner* m_runner = nullptr;

    QWidget* m_client = nullptr;
    QTableView* m_listView1 = nullptr;
    QTableView* m_listView2 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QLabel* m_label1 = nullptr;
    QLineEdit* m_text1 = nullptr;
    std::unique_ptr<RunStatus> m_runStatus;
    FilterBar* m_filterBar = nullptr;
    ResultCommands* m_resultCommands = nullptr;
    InputListCommands* m_inputCommands = nullptr;
    ListSize* m_listSize = nullptr;
    WindowGeometry* m_geometry = nullptr;
    std::array<QCheckBox*, kLengthBoxes> m_check1{};
    std::array<QPushButton*, 12> m_buttons{};  // indexed by button number, 1 to 11
};

}  // namespace tallyweave::app
