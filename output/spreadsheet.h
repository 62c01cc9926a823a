// The spreadsheet program as the export drives it, one call per automation step. Rows and
// columns count from 1, as spreadsheet programs count them. Every call answers with success or
// a failure that describes what went wrong.
#pragma once

#include <QString>

#include "output/report.h"

namespace tallyweave::output {

class Spreadsheet {
public:
    // The rows of a sheet in the workbook format.
    static constexpr int kSheetRows = 1'048'576;

    virtual ~Spreadsheet() = default;
    virtual Status start() = 0;
    virtual Status addWorkbook() = 0;
    // The text stays text: a value such as "=1+2" or "12" is never turned into a formula or number.
    // A text the cell can hold only in part is kept in part, with a note that says so.
    virtual Status setCellText(int row, int column, const QString& text) = 0;
    // A number the spreadsheet can sort and sum. Without a number cell of its own, a sheet
    // gets the number's text.
    virtual Status setCellNumber(int row, int column, double value)
    {
        return setCellText(row, column, QString::number(value, 'g', 17));
    }
    // The rows one sheet holds, its header row among them.
    virtual int rowsPerSheet() const { return kSheetRows; }
    // Adds a sheet after the last one; the cells written from then on go to it.
    virtual Status addSheet() = 0;
    virtual Status autofitColumn(int column) = 0;
    virtual Status autofitAll() = 0;
    // Hands the workbook to the user; afterwards it is theirs.
    virtual Status makeVisible() = 0;
};

}  // namespace tallyweave::output
