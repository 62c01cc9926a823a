// The folder of a count in shares (share_plan.h): each share's tally kept as tally files (one
// per partition of the phrases) beside a manifest that says the share is complete and which
// files could not be read. A merge takes every share of the folders; a job started again takes
// the complete shares and counts the rest.
//
// Names in the folder, for share S of N counted into P partitions, with F a fingerprint of
// the share's files (path, size, inode, modification and change times) and lengths:
//   share-S-of-N-F.manifest          written last, atomically: the share is complete
//   share-S-of-N-F-part-Q-of-P.tally the share's phrases of partition Q
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cluster/share_manifest.h"
#include "engine/counter.h"

namespace tallyweave::cluster {

class ShareFolder {
public:
    explicit ShareFolder(std::string folder) : m_folder(std::move(folder)) {}

    const std::string& folder() const { return m_folder; }

    // Counts the files of share `share` of `shares` into `partitions` tally files in the folder,
    // each first under a temporary name, then the manifest. Parts of the share left unfinished
    // by an earlier count that was killed are removed first. A count that was stopped writes no
    // manifest and leaves no files (result.cancelled). Throws as countToTallyFiles() does, or a
    // TallyFileError naming what can't be written.
    // `list` is recorded in the manifest.
    ShareTally count(std::size_t share, std::size_t shares, std::uint64_t fingerprint, std::uint64_t list,
                     unsigned partitions, std::span<const std::string> files, const engine::CountOptions& options,
                     engine::CountObserver* observer, bool& cancelled) const;

    // The share's tally when it is complete: its manifest is whole and names `partitions`
    // partitions, and every part is a whole tally file of its partition (read through, every
    // block checked). Nothing otherwise: the share must be counted again.
    std::optional<ShareTally> complete(std::size_t share, std::size_t shares, std::uint64_t fingerprint,
                                       unsigned partitions) const;

    // Every share of the folders, share 0 to N-1, for a merge. Throws std::runtime_error when a
    // share is missing or found twice, or shares of different counts, lists, lengths or
    // partitions are mixed (naming both manifests), and TallyFileError naming a manifest that
    // is damaged or of an older version.
    static std::vector<ShareTally> collect(std::span<const std::string> folders);

private:
    std::string stem(std::size_t share, std::size_t shares, std::uint64_t fingerprint) const;
    static std::string partName(const std::string& stem, unsigned partition, unsigned partitions);

    std::string m_folder;
};

// A work folder is used by one job at a time: this holds its lock (an flock on a file in it,
// which names the holder) for as long as it lives.
class WorkFolderLock {
public:
    // Takes the lock, making the folder when it is missing. Throws std::runtime_error
    // "FOLDER: in use by another job (HOLDER)" at once when another job holds it, and
    // TallyFileError when the lock file cannot be made.
    explicit WorkFolderLock(const std::string& folder);
    ~WorkFolderLock();
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;

private:
    int m_fd = -1;
};

// The files of shares in `folder` whose names do not start with one of `names` (shareName()
// of the shares a job uses): shares of other lists, lengths or numbers of ranks.
struct UnusableShares {
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
};
UnusableShares unusableShares(const std::string& folder, const std::vector<std::string>& names);

}  // namespace tallyweave::cluster
