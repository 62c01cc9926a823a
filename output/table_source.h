// Read-only view of a list for the outputs: rows, columns, header texts, cell texts, ticks.
// The outputs read a cell when they reach it, so between yields the list may change; a row or
// column outside the list reads as an empty, unticked cell.
#pragma once

#include <QString>

namespace tallyweave::output {

// Rows and columns count from 0. Column 0 is the row's text (for the results table the phrase
// with its leading space), column c >= 1 the row's sub-item c.
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual int rowCount() const = 0;
    virtual int columnCount() const = 0;
    virtual QString headerText(int column) const = 0;
    virtual QString cellText(int row, int column) const = 0;
    virtual bool isChecked(int row) const = 0;
};

}  // namespace tallyweave::output
