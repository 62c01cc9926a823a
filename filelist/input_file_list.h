// The input file list: the ordered paths a counting run reads, shown in the first list.
// Duplicates are allowed and nothing is sorted. Paths are held in the form of system_path.h
// and shown with U+FFFD for the bytes of a name that are not UTF-8.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

namespace tallyweave::filelist {

class InputFileList final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int Count() const { return static_cast<int>(m_paths.size()); }
    // The path of row i, 1 to Count().
    QString PathAt(int i) const { return m_paths.at(i - 1); }
    void AppendPath(const QString& path);
    void AppendPaths(const QStringList& paths);
    // Removes row i (1-based) when it exists; later rows move up by one.
    void RemoveRow(int i);
    void Clear();
    // Removes the rows given (1-based, in any order; rows outside the list are ignored).
    void RemoveRows(QList<int> rows);
    // Orders the rows by path, by character code; equal paths keep their order.
    void SortByPath();
    // Keeps the first row of each path and removes the later ones; returns how many went.
    int RemoveDuplicateRows();
    // Exchanges the texts of rows a and b (1-based).
    void SwapRowTexts(int a, int b);
    bool ContainsPath(const QString& path) const { return m_paths.contains(path); }
    const QStringList& paths() const { return m_paths; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_paths;
};

}  // namespace tallyweave::filelist
