/*
 * Keeps the result rows in a shared vector and maps the view's row numbers onto them, either
 * directly while in table order or through m_shown, a list of source indices worked out on a
 * one-thread pool. A sort or filter calls arrange(), which raises the old cancel flag, bumps the
 * generation and gives the worker its own copies of the rows pointer, sort, filter and removed
 * marks. The result comes back on the window thread through a queued call and is dropped unless
 * its generation is still the newest. Ticks live in m_checked by source row, and setTick keeps the
 * running counts.
 */
#include "app/result_table_model.h"

#include <exception>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tallyweave::app {

// The rows start as an empty vector, so size() and clear() work before any setRows().
ResultTableModel::ResultTableModel(QObject* parent)
    : QAbstractTableModel(parent), m_rows(std::make_shared<engine::PhraseRows>()),
      m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    // One arrangement at a time: a newer one waits for the older to see its cancel flag.
    m_pool.setMaxThreadCount(1);
}

ResultTableModel::~ResultTableModel()
{
    // The raised flag lets a running worker stop early, and waiting keeps the worker from
    // outliving the model it posts to.
    m_cancel->store(true);
    m_pool.waitForDone();
}

void ResultTableModel::setRows(engine::PhraseRows rows)
{
    // A worker still holding the old rows pointer reads them undisturbed, because m_rows gets a
    // new vector rather than being changed in place.
    m_cancel->store(true);
    beginResetModel();
    m_rows = std::make_shared<engine::PhraseRows>(std::move(rows));
    m_checked.assign(m_rows->size(), false);
    m_checkedCount = 0;
    m_checkedShownCount = 0;
    m_removed.clear();
    m_removedCount = 0;
    m_sort = RowSort{};
    // A held result belongs to the old rows, so it is thrown away.
    m_pending.reset();
    m_arranging = false;
    m_shown.clear();
    m_shown.shrink_to_fit();
    // Under a filter nothing is shown until the filter has been applied to the new rows.
    m_inOrder = !m_filter.isActive();
    endResetModel();
    if (!m_inOrder)
        arrange();
    emit checksChanged();
    emit rowsReplaced();
}

void ResultTableModel::clear()
{
    // Already empty: there is no reset and no signal.
    if (m_rows->empty())
        return;
    setRows({});
}

void ResultTableModel::removeRowAt(int row)
{
    if (row < 0 || row >= size())
        return;
    const std::size_t source = sourceRow(row);
    beginRemoveRows(QModelIndex(), row, row);
    if (m_checked[source]) {
        --m_checkedCount;
        --m_checkedShownCount;
    }
    // The row leaves the table itself only when no worker reads the rows and no worked-out
    // order still refers to them by number; otherwise it stays, marked, and is never shown.
    const bool inPlace = m_rows.use_count() == 1 && !m_arranging && m_removedCount == 0;
    if (m_inOrder) {
        // Shown in table order: shown rows are the rows themselves.
        if (inPlace) {
            m_rows->erase(source);
            m_checked.erase(m_checked.begin() + static_cast<std::ptrdiff_t>(source));
        } else {
            // Leaving table order for an explicit list: with 5 rows, removing row 2 gives m_shown
            // 0,1,3,4 while row 2 stays in m_rows.
            m_shown.resize(m_rows->size());
            for (std::size_t i = 0; i < m_shown.size(); ++i)
                m_shown[i] = static_cast<std::uint32_t>(i);
            m_shown.erase(m_shown.begin() + row);
            m_inOrder = false;
            m_removed.resize(m_rows->size());
            m_removed[source] = true;
            ++m_removedCount;
        }
    } else {
        m_shown.erase(m_shown.begin() + row);
        if (inPlace) {
            m_rows->erase(source);
            m_checked.erase(m_checked.begin() + static_cast<std::ptrdiff_t>(source));
            // Shown indices above the erased source move down by one. For example, m_shown 4,1,3
            // with view row 1 removed becomes 4,3 and then 3,2.
            for (std::uint32_t& shown : m_shown)
                if (shown > source)
                    --shown;
        } else {
            m_removed.resize(m_rows->size());
            m_removed[source] = true;
            ++m_removedCount;
        }
    }
    endRemoveRows();
    emit checksChanged();
}

int ResultTableModel::size() const
{
    return static_cast<int>(m_inOrder ? m_rows->size() : m_shown.size());
}

int ResultTableModel::totalSize() const
{
    // Marked rows still sit in m_rows, so they are subtracted.
    return static_cast<int>(m_rows->size() - m_removedCount);
}

QString ResultTableModel::text(int row, int column) const
{
    const engine::PhraseRow& r = (*m_rows)[sourceRow(row)];
    switch (column) {
    case 0: return u' ' + phraseText(r.phrase);
    case 1: return QString::number(r.words);
    case 2: return QString::number(r.count);
    }
    return {};
}

bool ResultTableModel::isChecked(int row) const
{
    return m_checked[sourceRow(row)];
}

void ResultTableModel::setTick(std::size_t source, bool checked)
{
    // An unchanged tick changes nothing, so ticking a ticked row twice never counts it twice. The
    // shown count moves too because callers only pass rows that are shown.
    if (m_checked[source] == checked)
        return;
    m_checked[source] = checked;
    if (checked) {
        ++m_checkedCount;
        ++m_checkedShownCount;
    } else {
        --m_checkedCount;
        --m_checkedShownCount;
    }
}

void ResultTableModel::countCheckedShown()
{
    // This is a full pass over m_shown, run after the shown rows switch. For example, 3 shown rows
    // with 2 of them ticked gives 2.
    if (m_inOrder || m_checkedCount == 0) {
        // In table order every row is shown (rows removed meanwhile have left the table).
        m_checkedShownCount = m_inOrder ? m_checkedCount : 0;
        return;
    }
    m_checkedShownCount = 0;
    for (const std::uint32_t row : m_shown)
        m_checkedShownCount += m_checked[row] ? 1 : 0;
}

void ResultTableModel::setChecked(int row, bool checked)
{
    if (row < 0 || row >= size())
        return;
    setTick(sourceRow(row), checked);
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {Qt::CheckStateRole});
    emit checksChanged();
}

void ResultTableModel::setCheckedRange(int first, int last, bool checked)
{
    // The range is clamped to the shown rows: first -3 and last 10 with 5 rows shown ticks rows 0
    // to 4.
    first = std::max(first, 0);
    last = std::min(last, size() - 1);
    if (first > last)
        return;
    for (int row = first; row <= last; ++row)
        setTick(sourceRow(row), checked);
    // One dataChanged covers the whole span instead of one signal per row.
    emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
    emit checksChanged();
}

void ResultTableModel::checkAllShown()
{
    const int n = size();
    for (int row = 0; row < n; ++row)
        setTick(sourceRow(row), true);
    if (n > 0)
        emit dataChanged(index(0, 0), index(n - 1, 0), {Qt::CheckStateRole});
    emit checksChanged();
}

void ResultTableModel::uncheckAll()
{
    // Unlike checkAllShown, this clears hidden rows as well.
    m_checked.assign(m_checked.size(), false);
    m_checkedCount = 0;
    m_checkedShownCount = 0;
    if (size() > 0)
        emit dataChanged(index(0, 0), index(size() - 1, 0), {Qt::CheckStateRole});
    emit checksChanged();
}

void ResultTableModel::sort(int column, Qt::SortOrder order)
{
    RowSort sort = m_sort;
    // A column outside 0 to kFrequencyColumn, such as -1, goes back to table order.
    if (column < 0 || column > kFrequencyColumn) {
        sort = RowSort{};
    } else {
        sort.column = column;
        sort.descending = order == Qt::DescendingOrder;
        // Sorting by word count keeps the earlier secondary column, so rows of equal length keep
        // the previous order. Any other column becomes its own secondary.
        if (column != kWordCountColumn) {
            sort.secondaryColumn = column;
            sort.secondaryDescending = sort.descending;
        }
    }
    // The same sort again starts no worker.
    if (sort == m_sort)
        return;
    m_sort = sort;
    arrange();
}

void ResultTableModel::setFilter(const RowFilter& filter)
{
    // An equal filter, or one that does not compile, leaves the shown rows and the worker alone.
    if (filter == m_filter || !RowMatcher::compile(filter))
        return;
    m_filter = filter;
    arrange();
}

void ResultTableModel::arrange()
{
    // Whatever was being worked out is no longer wanted.
    m_cancel->store(true);
    // The new worker gets a fresh flag, while an old worker keeps its pointer to the raised one.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_pending.reset();
    const std::uint64_t generation = ++m_generation;
    // With no sort, no filter and nothing marked, the order is known without a worker. The bumped
    // generation makes any late result from an older worker be ignored.
    if (m_sort.isTableOrder() && !m_filter.isActive() && m_removedCount == 0) {
        m_arranging = false;
        showInOrder();
        return;
    }
    m_arranging = true;
    emit arrangingStarted();
    // This copy raises the rows' use_count, so removeRowAt() only marks rows while the worker
    // runs.
    std::shared_ptr<const engine::PhraseRows> rows = m_rows;
    // Everything the worker reads is captured by value, so it never touches members that the
    // window thread changes meanwhile.
    m_pool.start([this, rows, generation, cancel = m_cancel, sort = m_sort, filter = m_filter,
                  removed = m_removed]() {
        try {
            const std::optional<RowMatcher> matcher = RowMatcher::compile(filter);
            std::vector<std::uint32_t> shown = arrangeRows(*rows, sort, *matcher, removed, *cancel);
            // The model waits for this worker before it goes, so it is still there.
            QMetaObject::invokeMethod(
                this, [this, generation, shown = std::move(shown)]() mutable {
                    finishArranging(generation, std::move(shown));
                },
                Qt::QueuedConnection);
        } catch (const ArrangeCancelled&) {
        } catch (const std::exception&) {
            // Too little memory for the new order: the list keeps showing what it showed.
            QMetaObject::invokeMethod(this, [this, generation] {
                // Only the newest arrangement clears the busy state.
                if (generation == m_generation) {
                    m_arranging = false;
                    emit arrangementChanged();
                }
            }, Qt::QueuedConnection);
        }
    });
}

void ResultTableModel::finishArranging(std::uint64_t generation, std::vector<std::uint32_t> shown)
{
    // A result from an older arrange() is dropped.
    if (generation != m_generation)
        return;
    if (m_hold) {
        // A newer held result replaces an older one.
        m_pending.emplace(generation, std::move(shown));
        return;
    }
    // Rows removed while the worker read the table are dropped now.
    if (m_removedCount > 0)
        std::erase_if(shown, [&](std::uint32_t row) { return row < m_removed.size() && m_removed[row]; });
    beginResetModel();
    m_shown = std::move(shown);
    m_inOrder = false;
    m_arranging = false;
    // The set of shown rows changed, so the shown tick count is worked out again.
    countCheckedShown();
    endResetModel();
    emit arrangementChanged();
}

void ResultTableModel::showInOrder()
{
    beginResetModel();
    m_shown.clear();
    m_shown.shrink_to_fit();
    m_inOrder = true;
    countCheckedShown();
    endResetModel();
    emit arrangementChanged();
}

bool ResultTableModel::waitForArrangement(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop so the worker's queued result can arrive. It stops at once while held,
    // because a held result never switches the rows.
    while (m_arranging && !m_hold && clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return !m_arranging;
}

void ResultTableModel::holdArrangement(bool hold)
{
    m_hold = hold;
    if (!hold && m_pending) {
        auto [generation, shown] = std::move(*m_pending);
        m_pending.reset();
        // finishArranging checks the generation again, so a result made stale during the hold is
        // still dropped.
        finishArranging(generation, std::move(shown));
    }
}

std::vector<std::uint32_t> ResultTableModel::wordCounts() const
{
    return wordCountsOf(*m_rows);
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
    // An index past the shown rows, for example one kept across a switch, reads as empty.
    if (!index.isValid() || index.row() >= size())
        return {};
    // The tooltip of column 0 repeats the phrase text, so a phrase too long for its cell can be
    // read in full.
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
    // Any value other than Qt::Checked, including a partial check, unticks the row.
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
    if (orientation != Qt::Horizontal)
        return {};
    // The first click on a header: phrases and lengths from the smallest, frequencies from the
    // most frequent.
    if (role == Qt::InitialSortOrderRole)
        return section == kFrequencyColumn ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (role != Qt::DisplayRole)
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
    // The model may have fewer rows by the time an output reads this row, after it yielded.
    return hasRow(row) ? m_model.text(row, column) : QString();
}

bool ResultTableSource::isChecked(int row) const
{
    return hasRow(row) && m_model.isChecked(row);
}

}  // namespace tallyweave::app
