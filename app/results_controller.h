// The results list's controller: owns the rows and how they are shown (sorting by column, the
// filter bar, the tick commands), removing a row, "Clear List", and the three outputs of the
// rows: the text file, the clipboard and the spreadsheet. Between counting runs it keeps the
// status line's row count. Window thread only; an output lets the event queue run while it
// works, so the window keeps painting, and one output works at a time.
#pragma once

#include <functional>

#include <QObject>

#include "app/window_context.h"

class QTableView;

namespace tallyweave::app {

class FilterBar;
class ResultCommands;
class ResultTableModel;
class RunStatus;

class ResultsController final : public QObject {
    Q_OBJECT
public:
    // Shows the rows in the view (ListView2) with the filter bar under it. counting answers
    // whether a counting run works; while one does, the status line is the run's. The view, the
    // filter bar, the status line and what the context refers to must outlive this object.
    ResultsController(const WindowContext& context, QTableView* view, FilterBar* filterBar, RunStatus& status,
                      std::function<bool()> counting, QObject* parent = nullptr);

    ResultTableModel& model() { return *m_model; }
    ResultCommands& commands() { return *m_commands; }
    FilterBar* filterBar() const { return m_filterBar; }

    void PushButton2_Click();  // "Save Results As Excel File"
    void PushButton6_Click();  // "Save Results As Text File"
    void PushButton8_Click();  // "Copy Results To Clipboard"
    void PushButton9_Click();  // "Clear List" under the results

    // Removal by double-click: the first selected row, unless the window is busy.
    void removeSelectedRow();

    // The rows shown, ticked and filtered, as the status line reads them.
    QString rowCountText() const;
    // Puts the row count on the status line, or while a sort or filter works, that it works.
    void showRowCount();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The spreadsheet export's test: true when a spreadsheet program is found; otherwise it
    // tells the user so and answers false.
    bool SaveResultsAsExcelFileIsExcelInstalled();
    // Rows are ticked, but the filter shows none of them: the copy and the export say so and
    // do nothing, where with nothing ticked at all they work as they always have.
    bool tickedRowsHidden() const;

    WindowContext m_context;
    QTableView* m_view;
    FilterBar* m_filterBar;
    RunStatus& m_status;
    std::function<bool()> m_counting;
    ResultTableModel* m_model;
    ResultCommands* m_commands = nullptr;
    // A save, copy or export is working; a second one is refused until it ends.
    bool m_outputRunning = false;
};

}  // namespace tallyweave::app
