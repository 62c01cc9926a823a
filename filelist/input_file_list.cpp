/*
 * Holds the input paths as a one-column Qt table model over one QStringList. The public methods
 * number rows from 1, while the model indexes that views use number them from 0, so each method
 * converts with i - 1. Every change is wrapped in the matching insert, remove, reset or layout
 * signals, or announced with dataChanged, so views and persistent indexes stay in step.
 * RemoveDuplicateRows only collects row numbers and leaves the removal to RemoveRows.
 */
#include "filelist/input_file_list.h"

#include <algorithm>
#include <vector>

#include <QSet>

#include "filelist/system_path.h"

namespace tallyweave::filelist {

void InputFileList::AppendPath(const QString& path)
{
    AppendPaths(QStringList{path});
}

void InputFileList::AppendPaths(const QStringList& paths)
{
    // An empty list would give a last row below the first, which beginInsertRows does not accept.
    if (paths.isEmpty())
        return;
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(paths.size()) - 1);
    m_paths.append(paths);
    endInsertRows();
}

void InputFileList::RemoveRow(int i)
{
    // Rows are 1-based, so 0, negatives and anything past Count() are ignored without a signal.
    if (i < 1 || i > Count())
        return;
    beginRemoveRows(QModelIndex(), i - 1, i - 1);
    m_paths.removeAt(i - 1);
    endRemoveRows();
}

void InputFileList::Clear()
{
    if (m_paths.isEmpty())
        return;
    beginResetModel();
    m_paths.clear();
    endResetModel();
}

void InputFileList::RemoveRows(QList<int> rows)
{
    // Sorting and dropping repeats lets each row be removed once and lets neighbours be grouped
    // into runs.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last row up, a run of neighbouring rows at a time, so earlier numbers stay valid.
    qsizetype end = rows.size();
    while (end > 0) {
        qsizetype begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        // The run is clamped to 1..Count(), and a run wholly outside gives first > last and is
        // skipped: {0, 2, 3, 7, 99} on seven rows removes 7, then 2..3, and skips 99 and 0.
        const int first = std::max(rows[begin], 1);
        const int last = std::min(rows[end - 1], Count());
        if (first <= last) {
            beginRemoveRows(QModelIndex(), first - 1, last - 1);
            m_paths.remove(first - 1, last - first + 1);
            endRemoveRows();
        }
        end = begin;
    }
}

void InputFileList::SortByPath()
{
    if (std::is_sorted(m_paths.begin(), m_paths.end()))
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Rows that views keep (selection, current row) follow their paths.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> order(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        order[static_cast<std::size_t>(i)] = i;
    // Sorting row numbers rather than paths keeps each old row's new position; stable_sort keeps
    // equal paths in their order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return m_paths[a] < m_paths[b]; });
    std::vector<int> newRowOf(order.size());
    QStringList sorted;
    sorted.reserve(Count());
    for (std::size_t to = 0; to < order.size(); ++to) {
        newRowOf[static_cast<std::size_t>(order[to])] = static_cast<int>(to);
        sorted << m_paths[order[to]];
    }
    m_paths = std::move(sorted);
    QModelIndexList after;
    for (const QModelIndex& index : before)
        after << this->index(newRowOf[static_cast<std::size_t>(index.row())], index.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int InputFileList::RemoveDuplicateRows()
{
    QSet<QString> seen;
    QList<int> later;
    // The numbers are 1-based and ascending, the form RemoveRows takes, and the first row of each
    // path is never among them.
    for (int i = 0; i < Count(); ++i)
        if (seen.contains(m_paths[i]))
            later << i + 1;
        else
            seen.insert(m_paths[i]);
    RemoveRows(later);
    return static_cast<int>(later.size());
}

void InputFileList::SwapRowTexts(int a, int b)
{
    if (a < 1 || b < 1 || a > Count() || b > Count() || a == b)
        return;
    m_paths.swapItemsAt(a - 1, b - 1);
    // Two signals, since rows a and b need not be neighbours.
    emit dataChanged(index(a - 1, 0), index(a - 1, 0));
    emit dataChanged(index(b - 1, 0), index(b - 1, 0));
}

int InputFileList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int InputFileList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant InputFileList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count() || index.column() != 0)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return pathForDisplay(m_paths.at(index.row()));
    return {};
}

QVariant InputFileList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return QStringLiteral("File(s)");
    return {};
}

}  // namespace tallyweave::filelist
