// The results text file: the text column of every row, one row per line; or the rows with
// their counts as tab- or comma-separated values.
#pragma once

#include <QIODevice>
#include <QString>

#include "output/report.h"
#include "output/table_source.h"
#include "output/yield.h"

namespace tallyweave::output {

enum class ResultsFormat {
    Text,            // the row's text (the phrase with its leading space), CR LF
    TabSeparated,    // "phrase<TAB>words<TAB>frequency" header, then the rows, LF
    CommaSeparated,  // "phrase,words,frequency" header, then the rows quoted as RFC 4180 asks, CR LF
};

// The separated formats write the phrase without the table's leading space, the word count
// and the frequency, made by the same code as the command-line counter's --format tsv and csv
// (engine/row_text.h).

// Writes every row in row order in the format, as UTF-8 without a byte-order mark. For Text an
// empty list writes nothing; the separated formats always write their header line. The row
// count is taken once. Returns an empty report, or one failure at the row-writing step when
// the device refuses a write (its errorString()) or rows vanish while it yields; writing stops
// at the first failure.
Report writeResultsText(const TableSource& results, QIODevice& device, const Yield& yield = {},
                        ResultsFormat format = ResultsFormat::Text);

// Saves the results file at path. The file is written beside the target under a temporary
// name and renamed over it at the end, so a failed save leaves any old file as it was. Only
// where the folder refuses a new file or its rename over the old one (EACCES or EPERM) is an
// existing, writable file written in place.
// Failures carry the path and the system's reason: cannot open (neither a temporary file nor
// the file itself can be written), a row write failed (nothing is put in place), or the
// finished file could not replace the old one (close). At most one failure.
Report saveResultsText(const TableSource& results, const QString& path, const Yield& yield = {},
                       ResultsFormat format = ResultsFormat::Text);

}  // namespace tallyweave::output
