// The spreadsheet export: the header row and the ticked rows of the results table, cell by
// cell, into a new workbook that is then shown to the user.
#pragma once

#include "output/report.h"
#include "output/spreadsheet.h"
#include "output/table_source.h"
#include "output/yield.h"

namespace tallyweave::output {

// Whether the export has anything to do; with no rows nothing is started and nothing is said.
bool hasRowsToExport(const TableSource& results);

// Exports the results: sheet row 1 holds the header texts; table row r (0-based) goes to sheet
// row r + 2 when it is ticked, its text unchanged in column 1 (always as text) and every other
// cell with each "=" removed, as a number when it then is a count, else as text; an unticked
// row leaves its sheet row empty. Rows that do not fit on one sheet continue on further sheets
// in the same way, each sheet with the header row: with n = rowsPerSheet() - 1, table row r
// goes to row r mod n + 2 of sheet r / n + 1, so no ticked row is lost. Each header column is
// autofitted after its header on the first sheet, all columns at the end, then the workbook is
// made visible.
// Returns the failed steps, each also given to `listener` as it happens, so the user hears of
// it before the workbook is shown: a failure to start or to add the workbook ends the export
// at once; the first failure while writing headers or cells (or rows vanishing while it
// yields) ends the writing, as it would repeat for every cell after it, and the autofit and
// make-visible steps still run; so does a sheet that cannot be added. A cell the sheet keeps only in part (a text longer than a
// cell holds) is reported at its step and the export goes on with the next cell and row.
// Does nothing for an empty table.
Report exportToSpreadsheet(const TableSource& results, Spreadsheet& sheet, const Yield& yield = {},
                           FailureListener listener = {});

}  // namespace tallyweave::output
