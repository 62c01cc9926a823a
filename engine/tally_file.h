// Tally files: sorted runs of (phrase, count) records on disk, in the byte order of the
// phrases, written in checksummed blocks (the format is described in docs/tally-format.md).
// A counting run that outgrows its memory budget writes its tally out as such files and merges
// them at the end. Any damage (a cut tail, a flipped byte, another format or partition) is
// reported as a TallyFileError naming the file; nothing of a damaged block is ever returned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyweave::engine {

// The newest format version: 2 adds compressed blocks, 3 and 4 are 1 and 2 with a record
// longer than a block stored in pieces. A file is written with the oldest version that holds
// it, so files without compression or such records are still version 1, which older readers
// read.
inline constexpr std::uint32_t kTallyFormatVersion = 4;

// How the blocks of a tally file are stored.
enum class TallyCompression : std::uint32_t {
    none = 0,
    zstd = 1,  // each block's records as one Zstandard frame
};

// A failure to write or read a tally file; what() is "path: reason".
class TallyFileError : public std::runtime_error {
public:
    TallyFileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), m_path(path), m_reason(reason) {}
    const std::string& path() const { return m_path; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
};

// The partition, of `partitions`, that a phrase belongs to: by a hash of its text, so that
// the same phrase falls in the same partition whichever run, dictionary or machine counted it.
unsigned phrasePartition(std::string_view phrase, unsigned partitions);

// What a tally file says about itself.
struct TallyHeader {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lengths;  // length, weight
    std::uint32_t partition = 0;    // the records are those of partition `partition` ...
    std::uint32_t partitions = 1;   // ... of this many
    std::uint64_t records = 0;
    TallyCompression compression = TallyCompression::none;
};

// The largest block payload a tally file may hold (format limit).
inline constexpr std::size_t kMaxTallyBlockBytes = std::size_t{1} << 30;
// Writes records in strictly ascending phrase order. Throws TallyFileError when the file
// cannot be written (a full disk names the file and "No space left on device"). A record that
// would take a block past `blockLimit` (the format's limit, smaller only in tests) is written
// in pieces.
class TallyWriter {
public:
    TallyWriter(std::string path, TallyHeader header, std::size_t blockBytes = 1 << 20,
                std::size_t blockLimit = kMaxTallyBlockBytes);
    ~TallyWriter();
    TallyWriter(const TallyWriter&) = delete;
    TallyWriter& operator=(const TallyWriter&) = delete;

    void add(std::string_view phrase, std::uint64_t count);
    // Writes the last block and the record count, and closes the file.
    void finish();
    const std::string& path() const { return m_path; }
    std::uint64_t records() const { return m_header.records; }
    // The size the file has so far, or would have without compression.
    std::uint64_t plainBytes() const { return m_plainBytes; }

private:
    void flushBlock();
    void writeBlock(const char* payload, std::size_t size, std::uint32_t records, bool compress);
    void addInPieces(std::string_view phrase, std::uint64_t count);
    void writeAll(const void* data, std::size_t size);

    std::string m_path;
    TallyHeader m_header;
    std::size_t m_blockBytes;
    std::size_t m_blockLimit;
    std::uint64_t m_plainBytes = 0;
    int m_fd = -1;
    std::vector<char> m_block;  // the block being filled, its first m_used bytes
    std::size_t m_used = 0;
    std::uint32_t m_blockRecords = 0;
    std::string m_previous;
    bool m_pieces = false;  // a record was written in pieces
    bool m_finished = false;
};

// Reads the records of a tally file in order, checking every block before any of it is used.
class TallyReader {
public:
    // Opens the file and checks its header. Throws TallyFileError when it is not a tally file
    // of this version, or holds another partition than the expected one (when given).
    // checkPartition: every phrase is checked to belong to the partition, as for a file
    // written elsewhere.
    explicit TallyReader(std::string path, std::size_t bufferBytes = 1 << 20);
    TallyReader(std::string path, std::uint32_t partition, std::uint32_t partitions,
                std::size_t bufferBytes = 1 << 20, bool checkPartition = false);
    ~TallyReader();
    TallyReader(const TallyReader&) = delete;
    TallyReader& operator=(const TallyReader&) = delete;

    // The records of the file at `path` follow this file's, as if one file held both: each of
    // its phrases must come after all those before it. Its header is checked as this file's
    // was when it is reached. Call before reading.
    void thenRead(std::string path);

    const TallyHeader& header() const { return m_header; }
    // Moves to the next record; false after the last. The phrase stays valid until the next call.
    bool next();
    std::string_view phrase() const { return m_phrase; }
    std::uint64_t count() const { return m_count; }
    // The file being read.
    const std::string& path() const { return m_path; }

private:
    void open();
    void readHeader();
    void checkHeaderPartition() const;
    bool loadBlock();
    [[noreturn]] void fail(const std::string& reason) const;

    std::string m_path;
    std::FILE* m_file = nullptr;
    TallyHeader m_header;
    std::string m_block;
    std::size_t m_at = 0;
    std::uint32_t m_left = 0;      // records left in the block
    std::uint64_t m_read = 0;      // records read so far from this file
    bool m_any = false;            // a record was read, from this file or one before
    std::deque<std::string> m_then;  // the files that follow, in order
    std::size_t m_bufferBytes = 0;
    bool m_checkHeader = false;    // the header's partition must be the expected one
    std::uint32_t m_partition = 0;
    std::uint32_t m_partitions = 1;
    std::string m_phrase;
    std::uint64_t m_count = 0;
    bool m_ended = false;
    bool m_blockStart = false;      // the next record is its block's first
    bool m_checkPartition = false;
    bool m_pieces = false;          // the version allows blocks in pieces
};

}  // namespace tallyweave::engine
