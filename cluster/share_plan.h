// The plan of a count in shares: the file list cut, in its order, into shares of about equal
// bytes, and which rank of a job counts which share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tallyweave::cluster {

// Files [begin, end) of the list.
struct Share {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Cuts the list, in its order, into `shares` runs of files of about equal bytes (a file that
// can't be examined counts as empty; no shares counts as one). Share k ends at the first file
// whose end reaches k+1 shares' worth of bytes, or after it when the file's middle lies
// before that; with no bytes at all the files are shared out by number. Some shares may be
// empty when files are few or large; the last always ends with the list.
std::vector<Share> splitIntoShares(std::span<const std::string> files, std::size_t shares);

// The files of a share of the list.
inline std::span<const std::string> filesOf(std::span<const std::string> files, const Share& share)
{
    return files.subspan(share.begin, share.end - share.begin);
}

// With a work folder the files are cut into more shares than ranks, so that a job started
// again after a failure loses little of what was done.
inline constexpr std::size_t kSharesPerRankWithWorkFolder = 4;

// The shares a job of `ranks` ranks cuts its list into.
inline std::size_t shareCount(int ranks, bool workFolder)
{
    return static_cast<std::size_t>(ranks) * (workFolder ? kSharesPerRankWithWorkFolder : 1);
}

// The shares rank `rank` of `ranks` counts, of `shares`: rank, rank + ranks, rank + 2 ranks...
std::vector<std::size_t> sharesOfRank(int rank, int ranks, std::size_t shares);

}  // namespace tallyweave::cluster
