// The input list's commands beyond its buttons: removing every selected row (Delete, a
// double-click or the context menu), sorting the rows by path and removing repeated paths.
// Like the list's other editing commands they are refused while the window is busy.
#pragma once

#include <functional>

#include <QObject>

class QMenu;
class QTableView;

namespace tallyweave::filelist {
class InputFileList;
}

namespace tallyweave::app {

class InputListCommands final : public QObject {
    Q_OBJECT
public:
    // busy answers whether the window is busy. The view and the list must outlive this object.
    InputListCommands(QTableView* view, filelist::InputFileList* list, std::function<bool()> busy);

    void removeSelectedRows();
    void sortByPath();
    void removeDuplicateRows();

    QMenu* contextMenu() const { return m_menu; }

private:
    QTableView* m_view;
    filelist::InputFileList* m_list;
    std::function<bool()> m_busy;
    QMenu* m_menu;
};

}  // namespace tallyweave::app
