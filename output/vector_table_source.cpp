/*
 * Keeps a table as a header list and a vector of rows and answers TableSource reads from them. The
 * column count comes from the headers alone, and a row outside the vector reads as empty and
 * unticked.
 */
#include "output/vector_table_source.h"

#include <utility>

namespace tallyweave::output {

VectorTableSource::VectorTableSource(QStringList headers, std::vector<Row> rows)
    : m_headers(std::move(headers)), m_rows(std::move(rows))
{
}

VectorTableSource VectorTableSource::results(std::vector<Row> rows)
{
    return VectorTableSource({QStringLiteral("Results"), QStringLiteral(" Word Count"), QStringLiteral("Frequency")},
                             std::move(rows));
}

int VectorTableSource::rowCount() const
{
    return static_cast<int>(m_rows.size());
}

int VectorTableSource::columnCount() const
{
    return static_cast<int>(m_headers.size());
}

QString VectorTableSource::headerText(int column) const
{
    return m_headers.value(column);
}

QString VectorTableSource::cellText(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    // QStringList::value gives an empty string past a row's last cell, so short rows read as
    // empty.
    return m_rows[static_cast<std::size_t>(row)].cells.value(column);
}

bool VectorTableSource::isChecked(int row) const
{
    return row >= 0 && row < rowCount() && m_rows[static_cast<std::size_t>(row)].checked;
}

}  // namespace tallyweave::output
