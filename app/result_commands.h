// The tick commands of the results list: Space ticks or unticks every selected row, and a
// context menu ticks the selected rows, unticks them, ticks every shown row or unticks all.
// Works on selection ranges, so a selection of millions of rows costs nothing to read.
#pragma once

#include <QObject>

class QAction;
class QMenu;
class QTableView;

namespace tallyweave::app {

class ResultTableModel;

class ResultCommands final : public QObject {
    Q_OBJECT
public:
    // Attaches to the view; both must outlive this object.
    ResultCommands(QTableView* view, ResultTableModel* model);

    void tickSelected() { setSelectedTicks(true); }
    void untickSelected() { setSelectedTicks(false); }
    void tickAllShown();
    void untickAll();
    // Space: the selected rows all take the opposite of the current row's tick.
    void toggleSelected();

    QMenu* contextMenu() const { return m_menu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setSelectedTicks(bool checked);
    void updateActions();

    QTableView* m_view;
    ResultTableModel* m_model;
    QMenu* m_menu;
    QAction* m_tickSelected;
    QAction* m_untickSelected;
    QAction* m_tickAll;
    QAction* m_untickAll;
};

}  // namespace tallyweave::app
