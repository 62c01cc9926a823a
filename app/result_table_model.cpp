#include "app/result_table_model.h"

namespace tallyweave::app {

void ResultTableModel::setRows(engine::PhraseRows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_checked.assign(m_rows.size(), 0);
    endResetModel();
}

void ResultTableModel::clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    m_checked.clear();
    m_checked.shrink_to_fit();
    endResetModel();
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(static_cast<std::size_t>(row));
    m_checked.erase(m_checked.begin() + row);
    endRemoveRows();
}

QString ResultTableModel::text(int row, int column) const
{
    const engine::PhraseRow& r = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case 0: return u' ' + QString::fromUtf8(r.phrase.data(), static_cast<qsizetype>(r.phrase.size()));
    case 1: return QString::number(r.words);
    case 2: return QString::number(r.count);
    }
    return {};
}

void ResultTableModel::setChecked(int row, bool checked)
{
    if (row < 0 || row >= size())
        return;
    m_checked[static_cast<std::size_t>(row)] = checked;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {Qt::CheckStateRole});
}

int ResultTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : size();
}

int ResultTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= size())
        return {};
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && index.column() == 0))
        return text(index.row(), index.column());
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool ResultTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ResultTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return QStringLiteral("Results");
    case 1: return QStringLiteral(" Word Count");
    case 2: return QStringLiteral("Frequency");
    }
    return {};
}

QString ResultTableSource::headerText(int column) const
{
    return m_model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

QString ResultTableSource::cellText(int row, int column) const
{
    return hasRow(row) ? m_model.text(row, column) : QString();
}

bool ResultTableSource::isChecked(int row) const
{
    return hasRow(row) && m_model.isChecked(row);
}

}  // namespace tallyweave::app
