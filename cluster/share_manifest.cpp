/*
 * Names shares, fingerprints what a share was counted from, and writes and reads the text manifest
 * that marks a share complete. shareFingerprint hashes the version, lengths, reading options and
 * each file's path and stat facts, so a changed file gives a new share name. listFingerprint
 * hashes only the paths, so collect can tell shares of one list from those of another.
 * manifestText and readManifest round-trip a ShareTally with its partition count; the last line is
 * a checksum of every line before it.
 */
#include "cluster/share_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <xxhash.h>

#include "engine/tally_file.h"

namespace tallyweave::cluster {

namespace {

// This line is also hashed into both fingerprints, so a new manifest version changes every share
// name.
constexpr const char* kManifestFirstLine = "tallyweave share manifest 2";
// Manifests of version 1 did not record what list their share was cut from.
constexpr const char* kOlderManifestFirstLine = "tallyweave share manifest 1\n";
// Shares are written without compression, as tally files of version 1; a share made by a
// program that wrote another version is made again.
constexpr std::uint32_t kShareTallyVersion = 1;

// Sixteen lowercase hex digits, zero-padded: 1 gives "0000000000000001".
std::string hex64(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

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

// Stop words are sorted and deduplicated, so their order or repetition does not change the key.
// Each word ends in a NUL, so {"ab", "c"} and {"a", "bc"} differ.
std::string readingKey(const engine::CountOptions& options)
{
    std::string key;
    if (options.stopAtPunctuation)
        key += "stop-at-punctuation\n";
    if (!options.stopWords.empty()) {
        std::vector<std::string> words = options.stopWords;
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        key += "stop-words " + std::to_string(words.size()) + "\n";
        for (const std::string& word : words)
            key += word + '\0';
    }
    if (options.htmlAsText)
        key += "html-text\n";
    return key;
}

std::uint64_t shareFingerprint(std::span<const std::string> files, const std::vector<int>& lengths,
                               std::string_view reading)
{
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    // Lengths are sorted, so {3, 2} and {2, 3} give the same fingerprint. The order of the files
    // is kept and does count.
    std::vector<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    const std::string head = std::string(kManifestFirstLine) + "\n" + std::to_string(kShareTallyVersion);
    XXH3_64bits_update(state, head.data(), head.size());
    for (const int length : sorted)
        XXH3_64bits_update(state, &length, sizeof length);
    // An empty reading key adds nothing to the hash.
    if (!reading.empty())
        XXH3_64bits_update(state, reading.data(), reading.size());
    for (const std::string& file : files) {
        struct stat info {};
        // The change time and the inode too: a file rewritten with its size and modification
        // time put back (touch -r), or replaced by another, is not the file counted before.
        std::int64_t facts[7] = {-1, -1, -1, -1, -1, -1, -1};
        // A file that cannot be stat'ed is hashed with every fact -1, so it differs from the same
        // path once the file exists.
        if (::stat(file.c_str(), &info) == 0) {
            facts[0] = info.st_size;
            facts[1] = info.st_mtim.tv_sec;
            facts[2] = info.st_mtim.tv_nsec;
            facts[3] = info.st_ctim.tv_sec;
            facts[4] = info.st_ctim.tv_nsec;
            facts[5] = static_cast<std::int64_t>(info.st_ino);
            facts[6] = static_cast<std::int64_t>(info.st_dev);
        }
        // The NUL ends each path, so two consecutive paths cannot run together into the same bytes
        // as two others.
        XXH3_64bits_update(state, file.data(), file.size() + 1);  // with its terminating NUL
        XXH3_64bits_update(state, facts, sizeof facts);
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

std::uint64_t listFingerprint(std::span<const std::string> files, const std::vector<int>& lengths,
                              std::string_view reading)
{
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<int> sorted = lengths;
    std::sort(sorted.begin(), sorted.end());
    // "list" and the number of lengths set this hash apart from a share fingerprint of the same
    // input. No stat facts are taken, so edits to the files leave the list unchanged.
    const std::string head = std::string(kManifestFirstLine) + "\nlist\n" + std::to_string(sorted.size());
    XXH3_64bits_update(state, head.data(), head.size() + 1);
    for (const int length : sorted)
        XXH3_64bits_update(state, &length, sizeof length);
    if (!reading.empty())
        XXH3_64bits_update(state, reading.data(), reading.size());
    for (const std::string& file : files)
        XXH3_64bits_update(state, file.data(), file.size() + 1);  // with its terminating NUL
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

std::string shareName(std::size_t share, std::size_t shares, std::uint64_t fingerprint)
{
    // For example, share 1 of 3 with fingerprint 1 gives "share-1-of-3-0000000000000001".
    return "share-" + std::to_string(share) + "-of-" + std::to_string(shares) + "-" + hex64(fingerprint);
}

std::string manifestText(const ShareTally& tally, unsigned partitions)
{
    std::string text = std::string(kManifestFirstLine) + "\n";
    text += "share " + std::to_string(tally.share) + " of " + std::to_string(tally.shares) + "\n";
    text += "partitions " + std::to_string(partitions) + "\n";
    text += "list " + hex64(tally.list) + "\n";
    text += "bytes " + std::to_string(tally.bytesRead) + "\n";
    text += "problems " + std::to_string(tally.problems.size()) + "\n";
    // Each problem is a line with the two lengths, then the path and reason bytes and a newline. A
    // path "/a" with reason "gone" gives "2 4", then "/agone". The lengths let a path or reason
    // hold newlines.
    for (const engine::FileProblem& problem : tally.problems) {
        text += std::to_string(problem.path.size()) + " " + std::to_string(problem.reason.size()) + "\n";
        text += problem.path + problem.reason + "\n";
    }
    // The checksum covers every byte before "checksum ".
    text += "checksum " + hex64(XXH3_64bits(text.data(), text.size())) + "\n";
    return text;
}

ShareTally readManifest(const std::string& path, unsigned& partitions)
{
    const std::string text = readAll(path);
    auto fail = [&](const char* reason) { return engine::TallyFileError(path, reason); };
    // The last "checksum " is the checksum line, even when a path or reason holds those words.
    const std::size_t mark = text.rfind("checksum ");
    // A version-1 manifest is refused by name, so the message says to count again rather than
    // calling it damaged.
    if (text.rfind(kOlderManifestFirstLine, 0) == 0)
        throw fail("a share manifest of an older version, which does not say what list its share is of: "
                   "count the share again");
    if (text.rfind(std::string(kManifestFirstLine) + "\n", 0) != 0)
        throw fail("not a share manifest");
    // After the mark there must be exactly 26 bytes: 9 of "checksum ", 16 hex digits and a
    // newline.
    if (mark == std::string::npos || text.size() != mark + 9 + 16 + 1 || text.back() != '\n' ||
        text.compare(mark + 9, 16, hex64(XXH3_64bits(text.data(), mark))) != 0)
        throw fail("damaged share manifest (checksum mismatch)");
    std::istringstream in(text.substr(0, mark));
    std::string line, word, of;
    std::getline(in, line);
    ShareTally tally;
    std::size_t problems = 0;
    std::string list;
    // The fields must come in written order with their labels, and list must be exactly 16
    // lowercase hex digits.
    if (!(in >> word >> tally.share >> of >> tally.shares) || word != "share" || of != "of" ||
        !(in >> word >> partitions) || word != "partitions" || !(in >> word >> list) || word != "list" ||
        list.size() != 16 || list.find_first_not_of("0123456789abcdef") != std::string::npos ||
        !(in >> word >> tally.bytesRead) || word != "bytes" ||
        !(in >> word >> problems) || word != "problems")
        throw fail("damaged share manifest");
    for (std::size_t i = 0; i < problems; ++i) {
        std::size_t pathSize = 0, reasonSize = 0;
        if (!(in >> pathSize >> reasonSize) || in.get() != '\n')
            throw fail("damaged share manifest");
        std::string bytes(pathSize + reasonSize, '\0');
        // Reads exactly pathSize + reasonSize bytes, then the newline that ends the record.
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.get() != '\n')
            throw fail("damaged share manifest");
        tally.problems.push_back({bytes.substr(0, pathSize), bytes.substr(pathSize)});
    }
    // The 16 hex digits checked above always fit in 64 bits.
    tally.list = std::stoull(list, nullptr, 16);
    return tally;
}

}  // namespace tallyweave::cluster
