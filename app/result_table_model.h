// The results table: one row per repeated phrase (text with one leading space, word count,
// frequency) with a tick the user sets. Holds millions of rows compactly (a row's record, its
// place in the shown order and two bits); texts are built when shown. The list shows the rows
// that pass the filter in the order of the sort; both are worked out on a worker thread and
// the shown rows switch when they are ready. Row numbers of this model are shown rows; ticks
// belong to the rows themselves and survive a new sort or filter. Window thread only.
// ResultTableSource lets the outputs read the shown rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QThreadPool>

#include "app/row_arrangement.h"
#include "engine/counter.h"
#include "output/table_source.h"

namespace tallyweave::app {

class ResultTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ResultTableModel(QObject* parent = nullptr);
    ~ResultTableModel() override;

    // Replaces every row, all unticked, in the table order; the filter stays and applies to them.
    void setRows(engine::PhraseRows rows);
    void clear();
    // Removes the shown row.
    void removeRowAt(int row);
    // The shown rows.
    int size() const;
    // Every row of the table, shown or not.
    int totalSize() const;
    // Column 0 is the shown row's text (" " + phrase), 1 the word count, 2 the frequency.
    QString text(int row, int column) const;
    bool isChecked(int row) const;
    void setChecked(int row, bool checked);
    // Ticks or unticks the shown rows first to last (inclusive).
    void setCheckedRange(int first, int last, bool checked);
    void checkAllShown();
    void uncheckAll();
    // Ticked rows: all of them, and those the list shows (a filter may hide the others).
    qulonglong checkedCount() const { return m_checkedCount; }
    qulonglong checkedShownCount() const { return m_checkedShownCount; }

    // A click on a column header: sorts by it. The shown rows switch once the worker is done.
    void sort(int column, Qt::SortOrder order) override;
    // Filters the rows; a filter whose regular expression is not valid is ignored.
    void setFilter(const RowFilter& filter);
    const RowSort& rowSort() const { return m_sort; }
    const RowFilter& filter() const { return m_filter; }
    bool isFiltered() const { return m_filter.isActive(); }
    // A sort or filter is being worked out.
    bool arranging() const { return m_arranging; }
    // Waits at most `milliseconds` for the shown rows to switch; true when nothing is pending.
    bool waitForArrangement(int milliseconds);
    // While held, shown rows that are ready wait: an output is reading the list.
    void holdArrangement(bool hold);
    // The distinct word counts of the rows, ascending.
    std::vector<std::uint32_t> wordCounts() const;
    // Every row in table order, shown or not (removed rows may still be among them).
    const engine::PhraseRows& allRows() const { return *m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The shown rows switched to a new sort or filter.
    void arrangementChanged();
    // A sort or filter began to be worked out.
    void arrangingStarted();
    // Ticks changed.
    void checksChanged();
    // setRows() or clear() put in other rows.
    void rowsReplaced();

private:
    std::size_t sourceRow(int row) const
    {
        return m_inOrder ? static_cast<std::size_t>(row) : m_shown[static_cast<std::size_t>(row)];
    }
    void arrange();
    void finishArranging(std::uint64_t generation, std::vector<std::uint32_t> shown);
    void showInOrder();
    // Ticks or unticks a shown row, given by its row of m_rows.
    void setTick(std::size_t source, bool checked);
    void countCheckedShown();

    std::shared_ptr<engine::PhraseRows> m_rows;
    // True: every row is shown in table order, and m_shown is empty.
    bool m_inOrder = true;
    std::vector<std::uint32_t> m_shown;
    std::vector<bool> m_checked;  // by row of m_rows
    qulonglong m_checkedCount = 0;
    qulonglong m_checkedShownCount = 0;
    // Rows removed while a worker read the table: still in m_rows, never shown.
    std::vector<bool> m_removed;
    std::size_t m_removedCount = 0;

    RowSort m_sort;
    RowFilter m_filter;
    bool m_arranging = false;
    bool m_hold = false;
    std::optional<std::pair<std::uint64_t, std::vector<std::uint32_t>>> m_pending;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QThreadPool m_pool;
};

// The results table as the outputs read it: the columns and headers of the list and the rows it
// shows, each cell read when asked. Rows may change while an output yields; a row that no longer
// exists reads as an empty, unticked row. The model must outlive the source.
class ResultTableSource final : public output::TableSource {
public:
    explicit ResultTableSource(const ResultTableModel& model) : m_model(model) {}

    int rowCount() const override { return m_model.size(); }
    int columnCount() const override { return m_model.columnCount(); }
    QString headerText(int column) const override;
    QString cellText(int row, int column) const override;
    bool isChecked(int row) const override;

private:
    bool hasRow(int row) const { return row >= 0 && row < m_model.size(); }

    const ResultTableModel& m_model;
};

}  // namespace tallyweave::app
