/*
 * Gives the horizontal header an empty selection model of its own, and makes Home and End jump to
 * the first or last row while keeping the current column.
 */
#include "app/list_view.h"

#include <QHeaderView>

namespace tallyweave::app {

void ListView::setSelectionModel(QItemSelectionModel* selectionModel)
{
    QTableView::setSelectionModel(selectionModel);
    // Each new selection model replaces the header's model. The QPointer is cleared by the delete,
    // so a null model leaves the header with none from here.
    delete m_headerSelection;
    if (selectionModel && selectionModel->model()) {
        m_headerSelection = new QItemSelectionModel(selectionModel->model(), this);
        horizontalHeader()->setSelectionModel(m_headerSelection);
    }
}

QModelIndex ListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action != MoveHome && action != MoveEnd)
        return QTableView::moveCursor(action, modifiers);
    // With no model or no rows there is nowhere to move, and the invalid index that is returned
    // moves nothing.
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows == 0)
        return {};
    // The current column stays, so the list does not scroll sideways.
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    return model()->index(action == MoveHome ? 0 : rows - 1, column, rootIndex());
}

}  // namespace tallyweave::app
