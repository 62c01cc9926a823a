// The results table: one row per repeated phrase (text with one leading space, word count,
// frequency) with a tick the user sets. Holds millions of rows; texts are built when shown.
// ResultTableSource lets the outputs read it.
#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "engine/counter.h"
#include "output/table_source.h"

namespace tallyweave::app {

class ResultTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row, all unticked.
    void setRows(engine::PhraseRows rows);
    void clear();
    void removeRowAt(int row);
    int size() const { return static_cast<int>(m_rows.size()); }
    // Column 0 is the row's text (" " + phrase), 1 the word count, 2 the frequency.
    QString text(int row, int column) const;
    bool isChecked(int row) const { return m_checked[static_cast<std::size_t>(row)] != 0; }
    void setChecked(int row, bool checked);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    engine::PhraseRows m_rows;
    std::vector<char> m_checked;
};

// The results table as the outputs read it: the columns and headers of the list, each cell
// read when asked. Rows may change while an output yields; a row that no longer exists reads
// as an empty, unticked row. The model must outlive the source.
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
