// The window's lists: a table view that moves as a list does, and stays quick whatever is
// selected. Home and End go to the first and last row (selecting it as any move without Ctrl
// does); Ctrl+Home and Ctrl+End move there without selecting. A table view would move between
// the columns of one row instead.
#pragma once

#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>

namespace tallyweave::app {

class ListView final : public QTableView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr) : QTableView(parent) {}

    void setSelectionModel(QItemSelectionModel* selectionModel) override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    // The column headers' own selection, always empty: a header asks of each column it paints
    // whether the whole column is selected, which Qt answers row by row, so with millions of
    // rows selected every repaint took seconds. Rows are selected whole here, so no column
    // header is ever shown selected anyway.
    QPointer<QItemSelectionModel> m_headerSelection;
};

}  // namespace tallyweave::app
