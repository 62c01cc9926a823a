/*
 * Plans a count in shares. splitIntoShares() stats every file once, then moves one cursor through
 * the list, ending each share near its running byte goal. sharesOfRank() hands the share numbers
 * out to ranks in turn.
 */
#include "cluster/share_plan.h"

#include <algorithm>
#include <cstdint>

#include <sys/stat.h>

namespace tallyweave::cluster {

std::vector<Share> splitIntoShares(std::span<const std::string> files, std::size_t shares)
{
    shares = std::max<std::size_t>(1, shares);
    std::vector<std::uint64_t> sizes(files.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        // A file that can't be examined, or that is not a regular file, weighs 0 bytes but keeps
        // its place in the list.
        if (::stat(files[i].c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sizes[i] = static_cast<std::uint64_t>(info.st_size);
        total += sizes[i];
    }
    std::vector<Share> out(shares);
    std::size_t at = 0;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < shares; ++k) {
        out[k].begin = at;
        // The last share takes whatever is left, so together the shares always cover the whole
        // list.
        if (k + 1 == shares) {
            at = files.size();
        } else if (total == 0) {
            // With no bytes, 5 files in 2 shares gives ends 5*1/2 = 2 and then 5.
            at = files.size() * (k + 1) / shares;
        } else {
            // Share k aims at a running total of k+1 shares' worth of bytes. The long double keeps
            // fractions such as 7.5.
            const long double goal = static_cast<long double>(total) * static_cast<long double>(k + 1) /
                                     static_cast<long double>(shares);
            while (at < files.size() && static_cast<long double>(bytes + sizes[at]) <= goal)
                bytes += sizes[at++];
            // A file that straddles the goal goes to the share nearer its middle.
            if (at < files.size() && static_cast<long double>(bytes) + sizes[at] / 2.0L < goal)
                bytes += sizes[at++];
        }
        out[k].end = at;
    }
    return out;
}

std::vector<std::size_t> sharesOfRank(int rank, int ranks, std::size_t shares)
{
    std::vector<std::size_t> mine;
    // Rank 1 of 3 with 8 shares gets 1, 4 and 7.
    for (std::size_t s = static_cast<std::size_t>(rank); s < shares; s += static_cast<std::size_t>(ranks))
        mine.push_back(s);
    return mine;
}

}  // namespace tallyweave::cluster
