/*
 * Keeps each share's tally on disk and decides which shares can be reused. count() removes an old
 * manifest and the share's leftover temporary parts, writes the parts under ".writing" names,
 * renames them into place and writes the manifest last through writeAtomically. A present manifest
 * therefore means every part was whole when written. complete() accepts a share only when its
 * manifest reads back with the asked share and partition count and every part reads through.
 * collect() gathers one manifest per share from several folders and checks they agree.
 * WorkFolderLock keeps a second job out of a folder, and unusableShares lists share files whose
 * stem no current name claims.
 */
#include "cluster/share_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/tally_file.h"
#include "filelist/escaped_path.h"

namespace tallyweave::cluster {

namespace {

// Writes the bytes to `path` through a temporary file in the same folder, synced, then renamed
// over it, so that the file is whole or absent.
void writeAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary is in the same folder, so the rename stays within one file system and replaces
    // the old file in one step.
    const std::string temporary = path + ".writing";
    // O_TRUNC discards whatever a killed earlier write left under this name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw engine::TallyFileError(temporary, std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A write interrupted by a signal before writing anything is retried.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            // errno is saved before close and unlink can change it.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw engine::TallyFileError(temporary, std::strerror(error));
        }
        // A short write carries on from where it stopped.
        done += static_cast<std::size_t>(wrote);
    }
    // The data is synced before the rename, so the final name never points at bytes that are not
    // yet on disk. A failure here removes the temporary and is reported under the final path.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw engine::TallyFileError(path, std::strerror(error));
    }
}

}  // namespace

std::string ShareFolder::stem(std::size_t share, std::size_t shares, std::uint64_t fingerprint) const
{
    // For example, share 1 of 3 gives FOLDER/share-1-of-3- followed by the 16 hex digits of the
    // fingerprint.
    return (std::filesystem::path(m_folder) / shareName(share, shares, fingerprint)).string();
}

WorkFolderLock::WorkFolderLock(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const std::string path = (std::filesystem::path(folder) / ".tallyweave-lock").string();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw engine::TallyFileError(path, std::strerror(errno));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other job
    // to end.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char holder[256] = {};
        // Reads what the holder wrote, at most 255 bytes, so the buffer keeps a terminating NUL.
        const ssize_t got = ::pread(m_fd, holder, sizeof holder - 1, 0);
        ::close(m_fd);
        m_fd = -1;
        // Any failure other than the lock being held is an error of the lock file itself.
        if (error != EWOULDBLOCK)
            throw engine::TallyFileError(path, std::strerror(error));
        std::string who = got > 0 ? std::string(holder, static_cast<std::size_t>(got)) : "";
        // Trailing newlines and NULs are dropped from the holder's text before it goes into the
        // message.
        while (!who.empty() && (who.back() == '\n' || who.back() == '\0'))
            who.pop_back();
        throw std::runtime_error(filelist::escaped(folder) + ": in use by another job (" +
                                 (who.empty() ? "holder unknown" : filelist::escaped(who)) + ")");
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // This text, such as "HOST process 1234" with a newline, is what a refused job reports as the
    // holder.
    const std::string who = std::string(host) + " process " + std::to_string(::getpid()) + "\n";
    // Truncating first keeps a longer text from an earlier holder from staying behind the new one.
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, who.data(), who.size(), 0) != static_cast<ssize_t>(who.size())) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw engine::TallyFileError(path, std::strerror(error));
    }
}

// Closing the descriptor releases the flock. A constructor that threw has already closed it and
// set it to -1.
WorkFolderLock::~WorkFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

UnusableShares unusableShares(const std::string& folder, const std::vector<std::string>& names)
{
    // Group 1 is the share stem; the rest matches its manifest or any of its parts, either one
    // optionally ending in ".writing".
    static const std::regex share(R"((share-\d+-of-\d+-[0-9a-f]{16})(\.manifest|-part-.*)(\.writing)?)");
    const std::set<std::string> used(names.begin(), names.end());
    UnusableShares out;
    std::error_code error;
    // A folder that cannot be listed, or an error partway through, ends the loop with what was
    // found so far, so a missing folder gives nothing.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::smatch match;
        const std::string name = it->path().filename().string();
        // A file is kept only when its whole stem is absent from names; the comparison is exact.
        if (!std::regex_match(name, match, share) || used.count(match[1].str()))
            continue;
        out.files.push_back(it->path().string());
        struct stat info {};
        // A file whose size cannot be read is still listed but adds no bytes.
        if (::lstat(out.files.back().c_str(), &info) == 0)
            out.bytes += static_cast<std::uint64_t>(info.st_size);
    }
    // Sorted so the list comes out the same whatever order the directory gives.
    std::sort(out.files.begin(), out.files.end());
    return out;
}

std::string ShareFolder::partName(const std::string& stem, unsigned partition, unsigned partitions)
{
    // For stem S, partition 0 of 2 is "S-part-0-of-2.tally".
    return stem + "-part-" + std::to_string(partition) + "-of-" + std::to_string(partitions) + ".tally";
}

ShareTally ShareFolder::count(std::size_t share, std::size_t shares, std::uint64_t fingerprint, std::uint64_t list,
                              unsigned partitions, std::span<const std::string> files, const engine::CountOptions& options,
                              engine::CountObserver* observer, bool& cancelled) const
{
    const std::string base = stem(share, shares, fingerprint);
    // An older manifest of the share goes first: the share is not complete until it is done.
    std::filesystem::remove(base + ".manifest");
    // Parts an earlier count of this share was writing when it was killed, from files that
    // have changed since, would stay forever.
    const std::regex unfinished("share-" + std::to_string(share) + "-of-" + std::to_string(shares) +
                                "-[0-9a-f]{16}-part-\\d+-of-\\d+\\.tally\\.writing");
    // The pattern matches any fingerprint and any partition count of this share. Leftovers from
    // since-changed files or another number of partitions go too, while other shares' leftovers
    // stay for their own counts.
    std::error_code listing;
    for (std::filesystem::directory_iterator it(m_folder, listing), end; !listing && it != end; it.increment(listing))
        if (std::regex_match(it->path().filename().string(), unfinished)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    // temporary[q] is parts[q] plus ".writing", and the count writes only to the temporary names.
    std::vector<std::string> temporary, parts;
    for (unsigned q = 0; q < partitions; ++q) {
        parts.push_back(partName(base, q, partitions));
        temporary.push_back(parts.back() + ".writing");
    }
    auto removeTemporary = [&] {
        std::error_code ignored;
        for (const std::string& path : temporary)
            std::filesystem::remove(path, ignored);
    };
    engine::CountResult result;
    // Any exception from counting removes the partial temporaries before it is rethrown.
    try {
        result = engine::countToTallyFiles(files, options, temporary, observer);
    } catch (...) {
        removeTemporary();
        throw;
    }
    cancelled = result.cancelled;
    // A stopped count leaves no files and returns an empty tally; the caller goes by cancelled,
    // not by the tally.
    if (cancelled) {
        removeTemporary();
        return {};
    }
    // A failed rename removes the temporaries. Parts already renamed stay, but with the manifest
    // removed at the start, complete() will not take them.
    for (unsigned q = 0; q < partitions; ++q)
        if (::rename(temporary[q].c_str(), parts[q].c_str()) != 0) {
            const int error = errno;
            removeTemporary();
            throw engine::TallyFileError(parts[q], std::strerror(error));
        }
    ShareTally tally{share, shares, list, result.bytesRead, std::move(result.problems), parts};
    // The manifest is written last and whole, which is what marks the share complete.
    writeAtomically(base + ".manifest", manifestText(tally, partitions));
    return tally;
}

std::optional<ShareTally> ShareFolder::complete(std::size_t share, std::size_t shares, std::uint64_t fingerprint,
                                                unsigned partitions) const
{
    const std::string base = stem(share, shares, fingerprint);
    // A missing or unreadable manifest or part throws TallyFileError, which gives nullopt; other
    // exceptions pass to the caller.
    try {
        unsigned written = 0;
        ShareTally tally = readManifest(base + ".manifest", written);
        // A manifest of another share, another cut or another number of partitions is not this
        // one. A different fingerprint already gives a different stem.
        if (tally.share != share || tally.shares != shares || written != partitions)
            return std::nullopt;
        for (unsigned q = 0; q < partitions; ++q) {
            tally.parts.push_back(partName(base, q, partitions));
            // Each part is read to its end under its own partition number, so a part that is cut,
            // changed or named for another partition throws.
            engine::TallyReader reader(tally.parts.back(), q, partitions);
            while (reader.next()) {
            }
        }
        return tally;
    } catch (const engine::TallyFileError&) {
        return std::nullopt;
    }
}

std::vector<ShareTally> ShareFolder::collect(std::span<const std::string> folders)
{
    static const std::regex name(R"(share-(\d+)-of-(\d+)-[0-9a-f]{16}\.manifest)");
    std::map<std::size_t, std::pair<ShareTally, std::string>> found;  // share: tally, manifest
    std::size_t shares = 0;
    unsigned partitions = 0;
    std::uint64_t list = 0;
    // Sorting makes the first manifest, and so the one that errors name, the same on every run.
    std::string first;  // the first manifest read: the others must agree with it
    for (const std::string& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error)
            throw std::runtime_error(filelist::escaped(folder) + ": " + error.message());
        std::vector<std::filesystem::path> manifests;
        for (const auto& entry : entries)
            if (std::regex_match(entry.path().filename().string(), name))
                manifests.push_back(entry.path());
        std::sort(manifests.begin(), manifests.end());
        for (const auto& manifest : manifests) {
            unsigned written = 0;
            ShareTally tally = readManifest(manifest.string(), written);
            const std::string where = filelist::escaped(manifest.string());
            // The first manifest fixes the number of shares, the partition count and the list that
            // every later one must match.
            if (shares == 0) {
                shares = tally.shares;
                partitions = written;
                list = tally.list;
                first = where;
            } else if (tally.list != list) {
                throw std::runtime_error(where + ": a share of another list of files, other lengths or other reading options than " + first);
            } else if (tally.shares != shares || written != partitions) {
                throw std::runtime_error(where + ": a share of " + std::to_string(tally.shares) + " in " +
                                         std::to_string(written) + " partitions, among shares of " +
                                         std::to_string(shares) + " in " + std::to_string(partitions));
            }
            // A share number at or past the number of shares can only come from a damaged
            // manifest.
            if (tally.share >= shares)
                throw std::runtime_error(where + ": damaged share manifest");
            // One share found in two folders, or twice in one folder under two fingerprints, is
            // refused with both manifests named.
            if (const auto other = found.find(tally.share); other != found.end())
                throw std::runtime_error(where + ": share " + std::to_string(tally.share) + " of " +
                                         std::to_string(shares) + " is also in " + filelist::escaped(other->second.second));
            // Cuts ".manifest", 9 characters, leaving the stem the parts are named from.
            const std::string stem = manifest.string().substr(0, manifest.string().size() - 9);
            for (unsigned q = 0; q < written; ++q)
                tally.parts.push_back(partName(stem, q, written));
            found.emplace(tally.share, std::make_pair(std::move(tally), manifest.string()));
        }
    }
    if (shares == 0)
        throw std::runtime_error("no tally of a share found in the folders given");
    std::vector<ShareTally> out;
    // Every share from 0 to N-1 must be present, and the map yields them in share order.
    for (std::size_t share = 0; share < shares; ++share) {
        const auto it = found.find(share);
        if (it == found.end())
            throw std::runtime_error("share " + std::to_string(share) + " of " + std::to_string(shares) +
                                     " is missing: its tally is in none of the folders given");
        out.push_back(std::move(it->second.first));
    }
    return out;
}

}  // namespace tallyweave::cluster
