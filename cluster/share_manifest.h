// What a share's tally says about itself: fingerprints of what it was counted from, and the
// manifest, written last, that says the share is complete and which files could not be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/count_types.h"
#include "engine/file_problem.h"

namespace tallyweave::cluster {

// The reading options of a count that change its rows (where phrases stop, how HTML is read),
// as text for the fingerprints below; empty with all of them off, so that the fingerprints of
// such counts are what they always were.
std::string readingKey(const engine::CountOptions& options);

// Identifies what a share's tally was made from, so that a tally is only reused for the same
// files, unchanged (path, size, inode, modification and change times), counted with the same
// lengths and reading options (readingKey()).
std::uint64_t shareFingerprint(std::span<const std::string> files, const std::vector<int>& lengths,
                               std::string_view reading = {});

// Identifies what all the shares together are a count of: the whole list of files, in order,
// the lengths (each as often as listed) and the reading options, everything that decides the
// rows a merge gives beside --min-count. Every share's manifest records it; a merge takes only
// shares that agree.
std::uint64_t listFingerprint(std::span<const std::string> files, const std::vector<int>& lengths,
                              std::string_view reading = {});

// The name a share's files start with: "share-S-of-N-F", F the share's fingerprint in hex.
std::string shareName(std::size_t share, std::size_t shares, std::uint64_t fingerprint);

struct ShareTally {
    std::size_t share = 0;
    std::size_t shares = 1;
    std::uint64_t list = 0;  // listFingerprint() of the count the share is part of
    std::uint64_t bytesRead = 0;
    std::vector<engine::FileProblem> problems;  // in list order
    std::vector<std::string> parts;             // [partition]: its tally file
};

// The manifest's text for a share counted into `partitions` partitions (the parts are not
// named in it: their names follow from the manifest's), ending with a checksum of the rest.
std::string manifestText(const ShareTally& tally, unsigned partitions);
// Reads a manifest written by manifestText(): the tally without its parts, and the partitions.
// Throws TallyFileError naming `path` when the file can't be read, is no share manifest, is
// of an older version, or is damaged (its checksum or any of its lines).
ShareTally readManifest(const std::string& path, unsigned& partitions);

}  // namespace tallyweave::cluster
