/*
 * Builds the input list's context menu and carries out its three editing commands, each of which
 * hands its work to the InputFileList the view shows. Each time the menu is about to show, its
 * entries are enabled again from the busy callback, the row count and the view's selection. Every
 * command checks the busy callback again itself, because it can also be reached without the menu,
 * for example from the Delete key or a double-click.
 */
#include "app/input_list_commands.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include "filelist/input_file_list.h"

namespace tallyweave::app {

InputListCommands::InputListCommands(QTableView* view, filelist::InputFileList* list, std::function<bool()> busy)
    : QObject(view), m_view(view), m_list(list), m_busy(std::move(busy)), m_menu(new QMenu(view))
{
    m_menu->setObjectName(QStringLiteral("InputListMenu"));
    QAction* remove = m_menu->addAction(tr("Remove Selected Rows"), this, &InputListCommands::removeSelectedRows);
    m_menu->addSeparator();
    QAction* sort = m_menu->addAction(tr("Sort By Path"), this, &InputListCommands::sortByPath);
    QAction* repeats = m_menu->addAction(tr("Remove Duplicate Rows"), this, &InputListCommands::removeDuplicateRows);
    connect(m_menu, &QMenu::aboutToShow, this, [this, remove, sort, repeats] {
        const bool editable = !m_busy() && m_list->Count() > 0;
        remove->setEnabled(editable && m_view->selectionModel()->hasSelection());
        sort->setEnabled(editable);
        repeats->setEnabled(editable);
    });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_menu->popup(m_view->viewport()->mapToGlobal(at));
    });
}

void InputListCommands::removeSelectedRows()
{
    // The list is left unchanged while busy or when it is empty, even if a stale selection remains
    // in the view.
    if (m_busy() || m_list->Count() == 0)
        return;
    QList<int> rows;
    for (const QItemSelectionRange& range : m_view->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << row + 1;
    m_list->RemoveRows(rows);
}

void InputListCommands::sortByPath()
{
    if (!m_busy())
        m_list->SortByPath();
}

void InputListCommands::removeDuplicateRows()
{
    if (!m_busy())
        m_list->RemoveDuplicateRows();
}

}  // namespace tallyweave::app
