// The counting run over a list of files: reads, decodes and tokenizes them, tallies every
// phrase of the chosen lengths on all cores, and returns the repeated phrases in table order.
// Thread rule: countPhrases() blocks its caller; the observer is called from that thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/count_types.h"

namespace tallyweave::engine {

// Counts the files. Throws when the run cannot go on as a whole (out of memory, a temporary
// folder that cannot be written: the message names it), after removing its temporary files.
// With a sink, the rows go there and CountResult::rows stays empty.
CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer = nullptr, RowSink* sink = nullptr);

// Counts the files as countPhrases() does but gives no rows: the whole tally, every phrase
// with its count (rare ones too, since another share of a corpus may hold them as well), is
// written as tally files split by phrasePartition(), the file of partition q at outputs[q].
// Only bytesRead, problems, spills and cancelled of the result are set.
CountResult countToTallyFiles(std::span<const std::string> paths, const CountOptions& options,
                              std::span<const std::string> outputs, CountObserver* observer = nullptr);

// The rows that countPhrases() gives for a corpus whose shares were counted by
// countToTallyFiles(): filesOf[q] are the tally files of partition q of filesOf.size(). Their
// counts are summed, and phrases below options.minCount left out; the threads, budget and
// temporary folder of the options are used, their lengths are not (they come from the files).
// The files are left as they are. Throws TallyFileError naming a file that is damaged, of
// another partition, or counted other lengths than the rest.
CountResult mergeTallyFiles(const std::vector<std::vector<std::string>>& filesOf, const CountOptions& options,
                            CountObserver* observer = nullptr, RowSink* sink = nullptr);

}  // namespace tallyweave::engine
