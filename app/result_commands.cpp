/*
 * Wires tick commands to a results table view: a four-action context menu popped up at the clicked
 * point, and an event filter that turns Space into a toggle. Every command goes through
 * ResultTableModel, which changes the ticks and emits its own signals. The actions are enabled
 * just before the menu shows, from the current selection and the model's counts.
 */
#include "app/result_commands.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>

#include "app/result_table_model.h"

namespace tallyweave::app {

ResultCommands::ResultCommands(QTableView* view, ResultTableModel* model)
    : QObject(view), m_view(view), m_model(model), m_menu(new QMenu(view))
{
    m_menu->setObjectName(QStringLiteral("ResultsMenu"));
    m_tickSelected = m_menu->addAction(tr("Tick Selected Rows"), this, &ResultCommands::tickSelected);
    m_untickSelected = m_menu->addAction(tr("Untick Selected Rows"), this, &ResultCommands::untickSelected);
    m_menu->addSeparator();
    m_tickAll = m_menu->addAction(tr("Tick All Shown Rows"), this, &ResultCommands::tickAllShown);
    m_untickAll = m_menu->addAction(tr("Untick All Rows"), this, &ResultCommands::untickAll);
    // Enabling is worked out each time the menu is about to open, so nothing has to follow
    // selection or tick changes.
    connect(m_menu, &QMenu::aboutToShow, this, &ResultCommands::updateActions);

    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_menu->popup(m_view->viewport()->mapToGlobal(at));
    });
    view->installEventFilter(this);
}

void ResultCommands::setSelectedTicks(bool checked)
{
    // The selection is read range by range, each passed as its top and bottom rows, never index by
    // index.
    for (const QItemSelectionRange& range : m_view->selectionModel()->selection())
        m_model->setCheckedRange(range.top(), range.bottom(), checked);
}

void ResultCommands::tickAllShown()
{
    m_model->checkAllShown();
}

void ResultCommands::untickAll()
{
    m_model->uncheckAll();
}

void ResultCommands::toggleSelected()
{
    const QItemSelection selection = m_view->selectionModel()->selection();
    if (selection.isEmpty())
        return;
    const QModelIndex current = m_view->currentIndex();
    // The row whose tick decides is the current row if it is selected, else the top of the first
    // range. For example, with unticked current row 7 inside the selection, every selected row
    // gets ticked.
    const int row = current.isValid() && selection.contains(current) ? current.row() : selection.first().top();
    setSelectedTicks(!m_model->isChecked(row));
}

void ResultCommands::updateActions()
{
    const bool selected = m_view->selectionModel()->hasSelection();
    m_tickSelected->setEnabled(selected);
    m_untickSelected->setEnabled(selected);
    m_tickAll->setEnabled(m_model->size() > 0);
    m_untickAll->setEnabled(m_model->checkedCount() > 0);
}

bool ResultCommands::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Space is passed on to the view's own key handling.
        if (key->key() == Qt::Key_Space && !(key->modifiers() & Qt::ControlModifier)) {
            toggleSelected();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tallyweave::app
