#include "filelist/input_file_list.h"

#include "filelist/system_path.h"

namespace tallyweave::filelist {

void InputFileList::AppendPath(const QString& path)
{
    AppendPaths(QStringList{path});
}

void InputFileList::AppendPaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(paths.size()) - 1);
    m_paths.append(paths);
    endInsertRows();
}

void InputFileList::RemoveRow(int i)
{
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

void InputFileList::SwapRowTexts(int a, int b)
{
    if (a < 1 || b < 1 || a > Count() || b > Count() || a == b)
        return;
    m_paths.swapItemsAt(a - 1, b - 1);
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
