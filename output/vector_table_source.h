// A list held in plain vectors, for tests and benchmarks of the outputs.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "output/table_source.h"

namespace tallyweave::output {

class VectorTableSource : public TableSource {
public:
    struct Row {
        QStringList cells;   // column order; missing cells read as empty
        bool checked = false;
    };

    VectorTableSource(QStringList headers, std::vector<Row> rows);

    // A results table: headers "Results", " Word Count", "Frequency".
    static VectorTableSource results(std::vector<Row> rows);

    int rowCount() const override;
    int columnCount() const override;
    QString headerText(int column) const override;
    QString cellText(int row, int column) const override;
    bool isChecked(int row) const override;

    // The rows, for a test that changes the list while an output yields.
    std::vector<Row>& rows() { return m_rows; }

private:
    QStringList m_headers;
    std::vector<Row> m_rows;
};

}  // namespace tallyweave::output
