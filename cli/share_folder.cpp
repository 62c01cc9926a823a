/*
 * Splits a file list into contiguous shares of about equal bytes, counts each share into
 * per-partition tally files in a work folder, and writes a checksummed manifest last, so its
 * presence marks a share complete. shareFingerprint ties a share's name to its files' paths and
 * stat facts; listFingerprint depends only on paths and lengths and is stored in the manifest, so
 * collect can refuse shares of different lists. complete() accepts a share only when its manifest
 * reads back and every part reads through. A lock file keeps two jobs out of one folder, and
 * unusableShares finds share files under names no longer in use.
 */
#include "cli/share_folder.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include "filelist/escaped_path.h"
#include "engine/tally_file.h"

namespace tallyweave::cli {

namespace {

// Hashed into both fingerprints, so changing it changes every share name and every recorded list
// value.
constexpr const char* kManifestFirstLine = "tallyweave share manifest 2";
// Manifests of version 1 did not record what list their share was cut from.
constexpr const char* kOlderManifestFirstLine = "tallyweave share manifest 1\n";
// Shares are written without compression, as tally files of version 1; a share made by a
// program that wrote another version is made again.
constexpr std::uint32_t kShareTallyVersion = 1;

// Sixteen lowercase hex digits, zero-padded: 255 gives "00000000000000ff"; the 17th byte holds the
// NUL that snprintf writes.
std::string hex64(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

// Writes the bytes to `path` through a temporary file in the same folder, synced, then renamed
// over it, so that the file is whole or absent.
void writeAtomically(const std::string& path, const std::string& bytes)
{
    // The temporary sits beside the target, so the rename stays within one filesystem and replaces
    // the target in one step.
    const std::string temporary = path + ".writing";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw engine::TallyFileError(temporary, std::strerror(errno));
    std::size_t done = 0;
    // write may take fewer bytes than asked, so it loops; EINTR retries, any other error removes
    // the temporary and throws with errno's text.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw engine::TallyFileError(temporary, std::strerror(error));
        }
        done += static_cast<std::size_t>(wrote);
    }
    // The sync comes before the rename so the bytes are on disk before the name points at them;
    // whichever step fails first is reported against the target and the temporary is removed.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw engine::TallyFileError(path, std::strerror(error));
    }
}

// A file that cannot be opened throws TallyFileError with errno's text; otherwise every byte is
// returned unchanged.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw engine::TallyFileError(path, std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Files keep their order and each share is a range [begin, end) of them. Example: sizes 10, 10, 80
// into 2 shares give total 100 and goal 50; the first two files fit (20), the third would reach
// 100, and 20 + 40 is not below 50, so share 0 is [0,2) and share 1 is [2,3).
std::vector<Share> splitIntoShares(std::span<const std::string> files, std::size_t shares)
{
    // Zero shares is taken as one; more shares than files leaves some shares empty, with begin
    // equal to end.
    shares = std::max<std::size_t>(1, shares);
    std::vector<std::uint64_t> sizes(files.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat info {};
        // A path that cannot be stat'ed or is not a regular file weighs nothing, so it never moves
        // a boundary.
        if (::stat(files[i].c_str(), &info) == 0 && S_ISREG(info.st_mode))
            sizes[i] = static_cast<std::uint64_t>(info.st_size);
        total += sizes[i];
    }
    // Share k ends at the first file whose end reaches k+1 shares' worth of bytes; with no
    // bytes at all the files are shared out by number.
    std::vector<Share> out(shares);
    std::size_t at = 0;
    std::uint64_t bytes = 0;
    for (std::size_t k = 0; k < shares; ++k) {
        out[k].begin = at;
        // The last share takes every remaining file, so rounding never drops one.
        if (k + 1 == shares) {
            at = files.size();
        } else if (total == 0) {
            // With no bytes, share k ends at files*(k+1)/shares: 5 files in 2 shares split 2 and
            // 3.
            at = files.size() * (k + 1) / shares;
        } else {
            // The goal is cumulative, k+1 shares' worth from the start, and `bytes` carries over
            // between shares; long double keeps it fractional and keeps total*(k+1) from
            // overflowing 64 bits.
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

// Hashes the first line and tally version, the lengths, then each path with seven stat facts in
// list order; a rewritten or replaced file, or another version, gives another share name.
std::uint64_t shareFingerprint(std::span<const std::string> files, const std::vector<int>& lengths)
{
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    // Sorted, so the order lengths are given in does not matter; duplicates stay and still count.
    std::vector<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    const std::string head = std::string(kManifestFirstLine) + "\n" + std::to_string(kShareTallyVersion);
    XXH3_64bits_update(state, head.data(), head.size());
    for (const int length : sorted)
        XXH3_64bits_update(state, &length, sizeof length);
    for (const std::string& file : files) {
        struct stat info {};
        // The change time and the inode too: a file rewritten with its size and modification
        // time put back (touch -r), or replaced by another, is not the file counted before.
        std::int64_t facts[7] = {-1, -1, -1, -1, -1, -1, -1};
        // A file that cannot be stat'ed hashes as seven -1s, so its absence is part of the
        // fingerprint rather than an error.
        if (::stat(file.c_str(), &info) == 0) {
            facts[0] = info.st_size;
            facts[1] = info.st_mtim.tv_sec;
            facts[2] = info.st_mtim.tv_nsec;
            facts[3] = info.st_ctim.tv_sec;
            facts[4] = info.st_ctim.tv_nsec;
            facts[5] = static_cast<std::int64_t>(info.st_ino);
            facts[6] = static_cast<std::int64_t>(info.st_dev);
        }
        XXH3_64bits_update(state, file.data(), file.size() + 1);  // with its terminating NUL
        XXH3_64bits_update(state, facts, sizeof facts);
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

// Depends only on the paths, their order and the lengths, never on file contents or stat, so it
// stays the same while the files change; the manifest records it to tell shares of one list from
// another.
std::uint64_t listFingerprint(std::span<const std::string> files, const std::vector<int>& lengths)
{
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    // The number of lengths goes into the head, which is hashed with its NUL so the count's digits
    // stay apart from the first length's bytes.
    const std::string head = std::string(kManifestFirstLine) + "\nlist\n" + std::to_string(sorted.size());
    XXH3_64bits_update(state, head.data(), head.size() + 1);
    for (const int length : sorted)
        XXH3_64bits_update(state, &length, sizeof length);
    for (const std::string& file : files)
        XXH3_64bits_update(state, file.data(), file.size() + 1);  // with its terminating NUL
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

// Lines come in a fixed order; each problem is written as its two byte lengths and then path and
// reason run together, so either may hold spaces or newlines.
std::string manifestText(const ShareTally& tally, unsigned partitions)
{
    std::string text = std::string(kManifestFirstLine) + "\n";
    text += "share " + std::to_string(tally.share) + " of " + std::to_string(tally.shares) + "\n";
    text += "partitions " + std::to_string(partitions) + "\n";
    text += "list " + hex64(tally.list) + "\n";
    text += "bytes " + std::to_string(tally.bytesRead) + "\n";
    text += "problems " + std::to_string(tally.problems.size()) + "\n";
    for (const engine::FileProblem& problem : tally.problems) {
        text += std::to_string(problem.path.size()) + " " + std::to_string(problem.reason.size()) + "\n";
        text += problem.path + problem.reason + "\n";
    }
    // The checksum covers every byte before the word "checksum", which is what readManifest hashes
    // to verify it.
    text += "checksum " + hex64(XXH3_64bits(text.data(), text.size())) + "\n";
    return text;
}

// Returns the tally with its parts empty and the partition count through `partitions`; an older
// manifest is refused with its own message before any other check.
ShareTally readManifest(const std::string& path, unsigned& partitions)
{
    const std::string text = readAll(path);
    auto fail = [&](const char* reason) { return engine::TallyFileError(path, reason); };
    // The trailer is the last "checksum " in the text; the same word inside a problem path or
    // reason comes earlier.
    const std::size_t mark = text.rfind("checksum ");
    if (text.rfind(kOlderManifestFirstLine, 0) == 0)
        throw fail("a share manifest of an older version, which does not say what list its share is of: "
                   "count the share again");
    if (text.rfind(std::string(kManifestFirstLine) + "\n", 0) != 0)
        throw fail("not a share manifest");
    // The trailer must be exactly "checksum ", 16 hex digits and a final newline: with the mark at
    // 100 the text must be 126 bytes, so a truncated or extended file fails here.
    if (mark == std::string::npos || text.size() != mark + 9 + 16 + 1 || text.back() != '\n' ||
        text.compare(mark + 9, 16, hex64(XXH3_64bits(text.data(), mark))) != 0)
        throw fail("damaged share manifest (checksum mismatch)");
    std::istringstream in(text.substr(0, mark));
    std::string line, word, of;
    std::getline(in, line);
    ShareTally tally;
    std::size_t problems = 0;
    std::string list;
    // Keywords must appear in order and match; the list must be 16 lowercase hex digits, so the
    // stoull below cannot overflow.
    if (!(in >> word >> tally.share >> of >> tally.shares) || word != "share" || of != "of" ||
        !(in >> word >> partitions) || word != "partitions" || !(in >> word >> list) || word != "list" ||
        list.size() != 16 || list.find_first_not_of("0123456789abcdef") != std::string::npos ||
        !(in >> word >> tally.bytesRead) || word != "bytes" ||
        !(in >> word >> problems) || word != "problems")
        throw fail("damaged share manifest");
    for (std::size_t i = 0; i < problems; ++i) {
        std::size_t pathSize = 0, reasonSize = 0;
        // After the two sizes the next byte must be a newline; then path and reason are read as
        // one block of exactly their summed size and split at pathSize.
        if (!(in >> pathSize >> reasonSize) || in.get() != '\n')
            throw fail("damaged share manifest");
        std::string bytes(pathSize + reasonSize, '\0');
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.get() != '\n')
            throw fail("damaged share manifest");
        tally.problems.push_back({bytes.substr(0, pathSize), bytes.substr(pathSize)});
    }
    // Already checked to be 16 hex digits, so the value fits in 64 bits.
    tally.list = std::stoull(list, nullptr, 16);
    return tally;
}

// shareName(2, 5, 255) gives "share-2-of-5-00000000000000ff", the form that unusableShares and
// collect match.
std::string shareName(std::size_t share, std::size_t shares, std::uint64_t fingerprint)
{
    return "share-" + std::to_string(share) + "-of-" + std::to_string(shares) + "-" + hex64(fingerprint);
}

// The stem has no extension; the manifest and the parts add their own suffixes to it.
std::string ShareFolder::stem(std::size_t share, std::size_t shares, std::uint64_t fingerprint) const
{
    return (std::filesystem::path(m_folder) / shareName(share, shares, fingerprint)).string();
}

// Creates the folder, then takes a non-blocking exclusive flock on its lock file, held until the
// destructor closes it. If another job holds the lock, that job's line from the file is put in the
// error; any other flock failure throws TallyFileError.
WorkFolderLock::WorkFolderLock(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const std::string path = (std::filesystem::path(folder) / ".tallyweave-lock").string();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw engine::TallyFileError(path, std::strerror(errno));
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // At most 255 bytes are read into a zeroed buffer, and trailing newlines and NULs are
        // trimmed from what comes back.
        char holder[256] = {};
        const ssize_t got = ::pread(m_fd, holder, sizeof holder - 1, 0);
        ::close(m_fd);
        m_fd = -1;
        if (error != EWOULDBLOCK)
            throw engine::TallyFileError(path, std::strerror(error));
        std::string who = got > 0 ? std::string(holder, static_cast<std::size_t>(got)) : "";
        while (!who.empty() && (who.back() == '\n' || who.back() == '\0'))
            who.pop_back();
        throw std::runtime_error(filelist::escaped(folder) + ": in use by another job (" +
                                 (who.empty() ? "holder unknown" : filelist::escaped(who)) + ")");
    }
    // gethostname gets one byte less than the buffer, so the zeroed last byte ends the name even
    // if it is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string who = std::string(host) + " process " + std::to_string(::getpid()) + "\n";
    // Truncating first keeps a longer line left by an earlier holder from leaving its tail.
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, who.data(), who.size(), 0) != static_cast<ssize_t>(who.size())) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        throw engine::TallyFileError(path, std::strerror(error));
    }
}

WorkFolderLock::~WorkFolderLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Gathers the share files in `folder` whose share name is not among `names`, sorted, with their
// summed lstat sizes; a listing error ends the scan with what was found so far.
UnusableShares unusableShares(const std::string& folder, const std::vector<std::string>& names)
{
    // Group 1 is the share name: "share-1-of-4-" with 16 hex digits; then ".manifest" or
    // "-part-..." must follow, and ".writing" may follow them.
    static const std::regex share(R"((share-\d+-of-\d+-[0-9a-f]{16})(\.manifest|-part-.*)(\.writing)?)");
    const std::set<std::string> used(names.begin(), names.end());
    UnusableShares out;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::smatch match;
        const std::string name = it->path().filename().string();
        if (!std::regex_match(name, match, share) || used.count(match[1].str()))
            continue;
        out.files.push_back(it->path().string());
        struct stat info {};
        if (::lstat(out.files.back().c_str(), &info) == 0)
            out.bytes += static_cast<std::uint64_t>(info.st_size);
    }
    std::sort(out.files.begin(), out.files.end());
    return out;
}

// partName(stem, 3, 8) gives stem + "-part-3-of-8.tally".
std::string ShareFolder::partName(const std::string& stem, unsigned partition, unsigned partitions)
{
    return stem + "-part-" + std::to_string(partition) + "-of-" + std::to_string(partitions) + ".tally";
}

// Removes the old manifest, clears this share number's unfinished parts, counts into ".writing"
// temporaries, renames each into place and writes the manifest last. A cancelled count returns an
// empty tally with `cancelled` set and keeps no files; an exception removes the temporaries and is
// rethrown.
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
    std::error_code listing;
    // A listing error ends the loop quietly, and each removal ignores its own error.
    for (std::filesystem::directory_iterator it(m_folder, listing), end; !listing && it != end; it.increment(listing))
        if (std::regex_match(it->path().filename().string(), unfinished)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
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
    try {
        // One temporary per partition; countToTallyFiles writes partition q to temporary[q].
        result = engine::countToTallyFiles(files, options, temporary, observer);
    } catch (...) {
        removeTemporary();
        throw;
    }
    cancelled = result.cancelled;
    if (cancelled) {
        removeTemporary();
        return {};
    }
    // If a rename fails midway, the parts already renamed stay, but no manifest is written, so
    // complete() will not take them.
    for (unsigned q = 0; q < partitions; ++q)
        if (::rename(temporary[q].c_str(), parts[q].c_str()) != 0) {
            const int error = errno;
            removeTemporary();
            throw engine::TallyFileError(parts[q], std::strerror(error));
        }
    ShareTally tally{share, shares, list, result.bytesRead, std::move(result.problems), parts};
    // Written last: its presence marks the share complete.
    writeAtomically(base + ".manifest", manifestText(tally, partitions));
    return tally;
}

// Returns the tally only if the manifest reads back with the same share, count and partitions and
// every part reads through; a TallyFileError on the way means the share must be counted again, and
// other exceptions propagate.
std::optional<ShareTally> ShareFolder::complete(std::size_t share, std::size_t shares, std::uint64_t fingerprint,
                                                unsigned partitions) const
{
    const std::string base = stem(share, shares, fingerprint);
    try {
        unsigned written = 0;
        ShareTally tally = readManifest(base + ".manifest", written);
        if (tally.share != share || tally.shares != shares || written != partitions)
            return std::nullopt;
        for (unsigned q = 0; q < partitions; ++q) {
            tally.parts.push_back(partName(base, q, partitions));
            engine::TallyReader reader(tally.parts.back(), q, partitions);
            // Reads every record of each part, so a part that fails partway makes the share
            // incomplete.
            while (reader.next()) {
            }
        }
        return tally;
    } catch (const engine::TallyFileError&) {
        return std::nullopt;
    }
}

// The first manifest read sets the share count, partitions and list; every later one must agree,
// have a number below the count and not repeat one seen in any folder. A damaged manifest throws
// rather than being skipped.
std::vector<ShareTally> ShareFolder::collect(std::span<const std::string> folders)
{
    static const std::regex name(R"(share-(\d+)-of-(\d+)-[0-9a-f]{16}\.manifest)");
    std::map<std::size_t, std::pair<ShareTally, std::string>> found;  // share: tally, manifest
    std::size_t shares = 0;
    unsigned partitions = 0;
    std::uint64_t list = 0;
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
        // Sorted, so which manifest is first, and the messages, do not depend on directory order.
        std::sort(manifests.begin(), manifests.end());
        for (const auto& manifest : manifests) {
            unsigned written = 0;
            ShareTally tally = readManifest(manifest.string(), written);
            const std::string where = filelist::escaped(manifest.string());
            if (shares == 0) {
                shares = tally.shares;
                partitions = written;
                list = tally.list;
                first = where;
            } else if (tally.list != list) {
                throw std::runtime_error(where + ": a share of another list of files or other lengths than " + first);
            } else if (tally.shares != shares || written != partitions) {
                throw std::runtime_error(where + ": a share of " + std::to_string(tally.shares) + " in " +
                                         std::to_string(written) + " partitions, among shares of " +
                                         std::to_string(shares) + " in " + std::to_string(partitions));
            }
            // A number at or beyond the count, such as share 5 of 5, is refused.
            if (tally.share >= shares)
                throw std::runtime_error(where + ": damaged share manifest");
            if (const auto other = found.find(tally.share); other != found.end())
                throw std::runtime_error(where + ": share " + std::to_string(tally.share) + " of " +
                                         std::to_string(shares) + " is also in " + filelist::escaped(other->second.second));
            // Drops ".manifest" (9 characters), so the parts are looked for beside their own
            // manifest.
            const std::string stem = manifest.string().substr(0, manifest.string().size() - 9);
            for (unsigned q = 0; q < written; ++q)
                tally.parts.push_back(partName(stem, q, written));
            found.emplace(tally.share, std::make_pair(std::move(tally), manifest.string()));
        }
    }
    if (shares == 0)
        throw std::runtime_error("no tally of a share found in the folders given");
    std::vector<ShareTally> out;
    // Every number from 0 to shares-1 must be present, and the result is in share order.
    for (std::size_t share = 0; share < shares; ++share) {
        const auto it = found.find(share);
        if (it == found.end())
            throw std::runtime_error("share " + std::to_string(share) + " of " + std::to_string(shares) +
                                     " is missing: its tally is in none of the folders given");
        out.push_back(std::move(it->second.first));
    }
    return out;
}

}  // namespace tallyweave::cli
