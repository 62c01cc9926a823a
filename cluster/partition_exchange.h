// The exchange of a cluster count: every rank holds tally files of every partition and sends
// those of partition q to rank q, so that each rank ends with all the tallies of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster/transport.h"

namespace tallyweave::cluster {

struct Exchanged {
    // The tally files of this rank's partition: its own first, then those received from each
    // rank in rank order, in the order that rank gave them.
    std::vector<std::string> files;
    std::uint64_t sent = 0;  // bytes this rank sent to others
};

// Sends the files of filesFor[q] to rank q (each framed by its size), in rounds of at most
// `chunk` bytes between each pair of ranks, so that the buffers stay within two `chunk`s per
// rank whatever the tallies' size. The files received are written to `folder` as
// "from-R-I.tally", file I of rank R. Throws, naming the file, when one can't be read or
// written.
Exchanged exchangePartitions(Transport& transport, const std::vector<std::vector<std::string>>& filesFor,
                             std::size_t chunk, const std::string& folder);

}  // namespace tallyweave::cluster
