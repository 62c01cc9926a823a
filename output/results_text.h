// The results text file: the text column of every row, one row per line.
#pragma once

#include <QIODevice>
#include <QString>

#include "output/report.h"
#include "output/table_source.h"
#include "output/yield.h"

namespace tallyweave::output {

// Writes the text (column 0) of every row in row order, each followed by CR LF, as UTF-8
// without a byte-order mark; an empty list writes nothing. The row count is taken once.
// Returns an empty report, or one failure at the row-writing step when the device refuses a
// write (its errorString()) or rows vanish while it yields; writing stops at the first failure.
Report writeResultsText(const TableSource& results, QIODevice& device, const Yield& yield = {});

// Saves the results file at path. The file is written beside the target under a temporary
// name and renamed over it at the end, so a failed save leaves any old file as it was. Only
// where the folder lets no new file be made is an existing, writable file written in place.
// Failures carry the path and the system's reason: cannot open (neither a temporary file nor
// the file itself can be written), a row write failed (nothing is put in place), or the
// finished file could not replace the old one (close). At most one failure.
Report saveResultsText(const TableSource& results, const QString& path, const Yield& yield = {});

}  // namespace tallyweave::output
