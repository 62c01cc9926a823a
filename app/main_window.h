// Form1, the program's one window: it lays out the two lists, the eleven buttons, the
// phrase-length frame and a status line, wires the buttons to the controllers that own each
// list's behaviour and the counting run, and runs the start-up sequence. Everything runs on the
// window thread except the counting itself, which runs on a worker (CountRunner).
#pragma once

#include <array>
#include <memory>

#include <QMainWindow>

#include "app/dialogs.h"
#include "app/length_boxes.h"
#include "app/platform.h"
#include "app/settings_store.h"
#include "app/window_pointer.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tallyweave::filelist {
class InputFileList;
}

namespace tallyweave::app {

class FilterBar;
class InputListController;
class ResultTableModel;
class ResultsController;
class RunController;
class RunStatus;
class WindowGeometry;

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

    // The input list (ListView1 and the buttons under it), the results (ListView2, its filter
    // bar and outputs) and the counting run.
    InputListController& inputListController() { return *m_inputs; }
    ResultsController& resultsController() { return *m_results; }
    RunController& runController() { return *m_run; }

    PointerStyle pointer() const { return m_pointer.style(); }
    void setPointer(PointerStyle style) { m_pointer.set(style); }
    const QCursor& customCursor() const { return m_pointer.customCursor(); }
    const QString& applicationTitle() const { return m_appTitle; }

    // The rows of the two lists.
    filelist::InputFileList& inputList();
    ResultTableModel& results();

    QTableView* listView1() const { return m_listView1; }
    QTableView* listView2() const { return m_listView2; }
    QCheckBox* check1(int index) const { return m_lengths->box(index); }
    QLineEdit* text1() const { return m_lengths->typedField(); }
    QPushButton* pushButton(int number) const { return m_buttons[static_cast<std::size_t>(number)]; }
    QGroupBox* frame1() const { return m_frame1; }
    QString statusText() const;
    RunStatus& runStatus() { return *m_runStatus; }
    WindowGeometry& windowGeometry() { return *m_geometry; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void placeControls();
    void connectButtons();
    void applySkin();
    void PushButton5_Click();   // general "Help"
    void PushButton10_Click();  // "Help" beside the phrase lengths
    void message(const QString& text);

    Dialogs& m_dialogs;
    SettingsStore& m_settings;
    Platform& m_platform;
    QString m_programFolder;
    QString m_appTitle;
    WindowPointer m_pointer;

    // The width beyond the described one that the lists' first columns were given.
    int m_columnsExtraWidth = 0;

    InputListController* m_inputs = nullptr;
    ResultsController* m_results = nullptr;
    RunController* m_run = nullptr;

    QWidget* m_client = nullptr;
    QTableView* m_listView1 = nullptr;
    QTableView* m_listView2 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    LengthBoxes* m_lengths = nullptr;
    QAction* m_optionsAction = nullptr;
    FilterBar* m_filterBar = nullptr;
    std::unique_ptr<RunStatus> m_runStatus;
    WindowGeometry* m_geometry = nullptr;
    std::array<QPushButton*, 12> m_buttons{};  // indexed by button number, 1 to 11
};

}  // namespace tallyweave::app
