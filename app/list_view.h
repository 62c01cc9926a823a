// The window's lists: a table view that moves as a list does. Home and End go to the first and
// last row (selecting it as any move without Ctrl does); Ctrl+Home and Ctrl+End move there
// without selecting. A table view would move between the columns of one row instead.
#pragma once

#include <QTableView>

namespace tallyweave::app {

class ListView final : public QTableView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr) : QTableView(parent) {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

}  // namespace tallyweave::app
