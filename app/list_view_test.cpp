// The window's list view: what a repaint costs with every row selected.
#include "app/list_view.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

namespace tallyweave::app {
namespace {

// A table of many rows that counts how often a view asks it about a cell.
class CountingModel final : public QAbstractTableModel {
public:
    explicit CountingModel(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("r%1 c%2").arg(index.row()).arg(index.column())) : QVariant();
    }
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        ++asked;
        return QAbstractTableModel::index(row, column, parent);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        ++asked;
        return QAbstractTableModel::flags(index);
    }

    mutable long long asked = 0;

private:
    int m_rows;
};

// Issue 17: with all of 19.4 million rows selected (Ctrl+A), every repaint of the window took
// seconds: the column header asked of each column whether it was selected, and Qt answers that
// row by row. A repaint with every row selected asks about no more cells than with one.
TEST(ListView, RepaintingWithEveryRowSelectedCostsWhatItCostsWithOne)
{
    CountingModel model(200'000);
    ListView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.verticalHeader()->hide();
    view.resize(536, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const auto askedForARepaint = [&] {
        model.asked = 0;
        view.horizontalHeader()->viewport()->repaint();
        view.viewport()->repaint();
        return model.asked;
    };
    view.selectRow(3);
    const long long oneSelected = askedForARepaint();

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    // The selection is kept as one range of rows, whatever it holds.
    ASSERT_EQ(view.selectionModel()->selection().size(), 1);
    EXPECT_EQ(view.selectionModel()->selection().first().top(), 0);
    EXPECT_EQ(view.selectionModel()->selection().first().bottom(), 199'999);
    const long long allSelected = askedForARepaint();

    EXPECT_LE(allSelected, 2 * oneSelected + 100) << "one row selected: " << oneSelected;
}

}  // namespace
}  // namespace tallyweave::app
