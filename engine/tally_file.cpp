/*
 * Writes and reads tally files: a header with its own checksum, then blocks of records, each
 * record the varints of the bytes shared with the phrase before, the suffix length, the suffix
 * itself and the count, and last an empty block as end mark. TallyWriter fills one block in memory
 * and writes it out, zstd-compressed if the header asks, once it reaches its size; phrases must
 * come in ascending byte order, and finish() must be called to make the file readable. TallyReader
 * checks the header, then loads blocks one at a time, joining pieces, and checks order, record
 * count and, if asked, partition, reading any files queued with thenRead as one stream. Writers
 * and readers on one thread share that thread's zstd contexts and buffer.
 */
#include "engine/tally_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>
#include <zstd.h>

#include "engine/varint.h"

namespace tallyweave::engine {

namespace {

constexpr char kMagic[8] = {'T', 'W', 'T', 'A', 'L', 'L', 'Y', '\n'};
// A block header holds the stored size (u32), the record count (u32) and the XXH3 checksum of the
// stored bytes (u64).
constexpr std::size_t kBlockHeaderBytes = 16;
// The reader takes a block, or a decompressed block, above 1 GiB as damaged.
constexpr std::uint32_t kMaxBlockBytes = 1u << 30;
// The header's remainder is sized from this count, so a larger count is rejected before anything
// is allocated for it.
constexpr std::uint32_t kMaxLengths = 4096;
// A record longer than a block is copied out and written this much at a time.
constexpr std::size_t kPieceBytes = std::size_t{64} << 20;

// Lowest byte first: 0x01020304 is written as 04 03 02 01.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void putU64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads `bytes` little-endian bytes, going from the highest down so each shift makes room for the
// next lower byte.
std::uint64_t getLE(const char* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// Versions 1 and 3 have no compression field; 3 and 4 are 1 and 2 with blocks in pieces.
bool hasCompressionField(std::uint32_t version)
{
    return version % 2 == 0;
}

// Layout: magic, version, partition, partitions, number of lengths, a (length, weight) pair per
// length, compression (only when compressed), records, then the checksum of all of it; zstd with
// pieces gives version 2 + 2 = 4.
std::string headerBytes(const TallyHeader& header, bool pieces)
{
    const bool compressed = header.compression != TallyCompression::none;
    std::string out(kMagic, sizeof(kMagic));
    putU32(out, (compressed ? 2 : 1) + (pieces ? 2 : 0));
    putU32(out, header.partition);
    putU32(out, header.partitions);
    putU32(out, static_cast<std::uint32_t>(header.lengths.size()));
    for (const auto& [length, weight] : header.lengths) {
        putU32(out, length);
        putU32(out, weight);
    }
    if (compressed)
        putU32(out, static_cast<std::uint32_t>(header.compression));
    putU64(out, header.records);
    // The checksum covers every header byte before it, so the reader can tell a header that
    // finish() never rewrote.
    putU64(out, XXH3_64bits(out.data(), out.size()));
    return out;
}

// Zstandard's contexts and a buffer for the stored bytes of a block, one of each per thread:
// a thread writes or reads one block at a time.
struct ZstdContexts {
    ZSTD_CCtx* compress = nullptr;
    ZSTD_DCtx* decompress = nullptr;
    // The compressed bytes of one block, the writer's output or the reader's input; used only
    // within one writeBlock or loadBlock call.
    std::string stored;
    ~ZstdContexts()
    {
        ZSTD_freeCCtx(compress);
        ZSTD_freeDCtx(decompress);
    }
};

ZstdContexts& zstdContexts()
{
    // Each thread gets its own contexts, created on first use and freed by the destructor when the
    // thread ends.
    thread_local ZstdContexts contexts;
    return contexts;
}

// Fast, and still about halves the records of a sorted run.
constexpr int kZstdLevel = 1;

}  // namespace

unsigned phrasePartition(std::string_view phrase, unsigned partitions)
{
    const std::uint64_t hash = XXH3_64bits(phrase.data(), phrase.size());
    // Multiply-high instead of modulo: with 4 partitions a hash of 2^63 gives (2^63 * 4) >> 64 =
    // 2.
    return static_cast<unsigned>((static_cast<unsigned __int128>(hash) * partitions) >> 64);
}

TallyWriter::TallyWriter(std::string path, TallyHeader header, std::size_t blockBytes, std::size_t blockLimit)
    : m_path(std::move(path)), m_header(std::move(header)), m_blockBytes(blockBytes), m_blockLimit(blockLimit)
{
    // The count is rebuilt from the records actually added, whatever the header passed in said.
    m_header.records = 0;
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw TallyFileError(m_path, std::strerror(errno));
    // The header is written again with the record count at the end; until then its checksum
    // does not match, so a file that was never finished cannot pass for a whole one.
    std::string placeholder = headerBytes(m_header, false);
    placeholder.back() ^= 1;
    writeAll(placeholder.data(), placeholder.size());
    m_plainBytes = placeholder.size();
    // The spare 256 bytes let the record that takes a block past blockBytes fit, in most cases,
    // without a resize.
    m_block.resize(m_blockBytes + 256);
}

TallyWriter::~TallyWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TallyWriter::add(std::string_view phrase, std::uint64_t count)
{
    // A record goes whole into one block: a long one that would take a block past the format's
    // limit starts a block of its own, and one that no block can hold is written in pieces.
    const std::size_t room = m_blockLimit - m_blockLimit / 1024;
    if (phrase.size() + 30 > room) {
        addInPieces(phrase, count);
        return;
    }
    // The record would not fit beside those already in the block, so they go out first and it
    // starts a new one.
    if (m_blockRecords > 0 && m_used + phrase.size() + 30 > room)
        flushBlock();
    // A block's first record shares nothing, since the reader requires shared == 0 there.
    std::size_t shared = 0;
    if (m_blockRecords > 0) {
        const std::size_t most = std::min(phrase.size(), m_previous.size());
        for (;;) {
            // Fewer than 8 bytes left to compare: the rest is compared byte by byte.
            if (shared + 8 > most) {
                while (shared < most && phrase[shared] == m_previous[shared])
                    ++shared;
                break;
            }
            std::uint64_t a, b;
            std::memcpy(&a, phrase.data() + shared, 8);
            std::memcpy(&b, m_previous.data() + shared, 8);
            if (a != b) {
                // The first differing byte holds the lowest differing bit, or on a big-endian
                // machine the highest.
                const std::uint64_t diff = a ^ b;
                // E.g. "abcdefgh" against "abcXefgh" on a little-endian machine: bytes 0–2 match,
                // the lowest differing bit lies in byte 3, so countr_zero is 24 to 31 and shared
                // grows by 3.
                shared += static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(diff)
                                                                                              : std::countl_zero(diff)) / 8;
                break;
            }
            shared += 8;
        }
    }
    const std::size_t suffix = phrase.size() - shared;
    // Three varints take at most 30 bytes.
    if (m_used + suffix + 3 * kMaxVarintBytes > m_block.size())
        m_block.resize(std::max(2 * m_block.size(), m_used + suffix + 3 * kMaxVarintBytes));
    char* out = m_block.data() + m_used;
    out = putVarint(out, shared);
    out = putVarint(out, suffix);
    std::memcpy(out, phrase.data() + shared, suffix);
    out = putVarint(out + suffix, count);
    m_used = static_cast<std::size_t>(out - m_block.data());
    // The previous phrase already holds the shared bytes.
    m_previous.resize(phrase.size());
    std::memcpy(m_previous.data() + shared, phrase.data() + shared, suffix);
    ++m_blockRecords;
    ++m_header.records;
    // The block is written once it reaches blockBytes, so a block can pass that size by at most
    // one record.
    if (m_used >= m_blockBytes)
        flushBlock();
}

void TallyWriter::flushBlock()
{
    // An empty block is written uncompressed, as an end mark would be.
    writeBlock(m_block.data(), m_used, m_blockRecords, m_blockRecords > 0);
    m_used = 0;
    m_blockRecords = 0;
}

void TallyWriter::writeBlock(const char* payload, std::size_t size, std::uint32_t records, bool compress)
{
    // Counts the bytes before compression, block headers included.
    m_plainBytes += kBlockHeaderBytes + size;
    if (m_header.compression == TallyCompression::zstd && compress) {
        ZstdContexts& zstd = zstdContexts();
        if (!zstd.compress && !(zstd.compress = ZSTD_createCCtx()))
            throw std::bad_alloc();
        zstd.stored.resize(ZSTD_compressBound(size));
        // Level-1 compression into the thread's buffer; the checksum below is then over the
        // compressed bytes, which the reader checks before decompressing.
        size = ZSTD_compressCCtx(zstd.compress, zstd.stored.data(), zstd.stored.size(), payload, size, kZstdLevel);
        if (ZSTD_isError(size))
            throw TallyFileError(m_path, std::string("cannot compress a block: ") + ZSTD_getErrorName(size));
        payload = zstd.stored.data();
    }
    std::string head;
    putU32(head, static_cast<std::uint32_t>(size));
    putU32(head, records);
    putU64(head, XXH3_64bits(payload, size));
    writeAll(head.data(), head.size());
    writeAll(payload, size);
}

void TallyWriter::addInPieces(std::string_view phrase, std::uint64_t count)
{
    // The record is a block of its own whose payload is cut into pieces: blocks without records
    // before the one that ends it. Each piece is copied out on its own, so the phrase is never
    // held twice.
    if (m_blockRecords > 0)
        flushBlock();
    char head[20];
    // The same head an ordinary record would have: nothing shared, then the full phrase length;
    // the count's varint comes after the phrase.
    char* headEnd = putVarint(putVarint(head, 0), phrase.size());
    char tail[10];
    const char* tailEnd = putVarint(tail, count);
    const std::size_t headBytes = static_cast<std::size_t>(headEnd - head);
    const std::size_t tailBytes = static_cast<std::size_t>(tailEnd - tail);
    const std::size_t total = headBytes + phrase.size() + tailBytes;
    // Each piece stays under the block limit's margin and at most 64 MiB.
    const std::size_t pieceBytes = std::min(m_blockLimit - m_blockLimit / 1024, kPieceBytes);
    std::vector<char> piece;
    for (std::size_t at = 0; at < total; at += pieceBytes) {
        const std::size_t size = std::min(pieceBytes, total - at);
        piece.resize(size);
        // The piece's bytes are the record's from `at`: the head, the phrase, the count.
        for (std::size_t i = 0; i < size;) {
            const std::size_t pos = at + i;
            std::size_t n;
            // The piece's bytes may start in the head, the phrase or the count's varint; each
            // branch copies as much as lies in that part and the loop goes on with the next.
            if (pos < headBytes) {
                n = std::min(size - i, headBytes - pos);
                std::memcpy(piece.data() + i, head + pos, n);
            } else if (pos < headBytes + phrase.size()) {
                n = std::min(size - i, headBytes + phrase.size() - pos);
                std::memcpy(piece.data() + i, phrase.data() + (pos - headBytes), n);
            } else {
                n = size - i;
                std::memcpy(piece.data() + i, tail + (pos - headBytes - phrase.size()), n);
            }
            i += n;
        }
        const bool last = at + size == total;
        // Only the last piece carries a record; a block with bytes and no records is what the
        // reader takes for a piece.
        writeBlock(piece.data(), size, last ? 1 : 0, true);
    }
    // Makes finish() write a version 3 or 4 header, which the reader needs before it accepts
    // pieces.
    m_pieces = true;
    // The next record starts a new block, which shares nothing with this one.
    m_previous.clear();
    ++m_header.records;
}

void TallyWriter::finish()
{
    // A second call does nothing, so finish() may be called again after it has succeeded.
    if (m_finished)
        return;
    if (m_blockRecords > 0)
        flushBlock();
    writeBlock(nullptr, 0, 0, false);  // the end mark: an empty block without records
    // The real header, with the record count, the right version and a checksum that matches, over
    // the placeholder at offset 0.
    const std::string header = headerBytes(m_header, m_pieces);
    if (::pwrite(m_fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        throw TallyFileError(m_path, std::strerror(errno));
    if (::close(std::exchange(m_fd, -1)) != 0)
        throw TallyFileError(m_path, std::strerror(errno));
    m_finished = true;
    m_block = {};
    m_used = 0;
    m_previous = {};
}

void TallyWriter::writeAll(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    // write() may take fewer bytes than asked, or be interrupted before any; the loop goes on
    // until all are written.
    while (size > 0) {
        const ssize_t wrote = ::write(m_fd, p, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            throw TallyFileError(m_path, std::strerror(errno));
        }
        p += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

TallyReader::TallyReader(std::string path, std::size_t bufferBytes)
    : m_path(std::move(path)), m_bufferBytes(std::max<std::size_t>(bufferBytes, 4096))
{
    open();
}

TallyReader::TallyReader(std::string path, std::uint32_t partition, std::uint32_t partitions,
                         std::size_t bufferBytes, bool checkPartition)
    : TallyReader(std::move(path), bufferBytes)
{
    // With one partition every phrase maps to partition 0, so checking each phrase would find
    // nothing.
    m_checkPartition = checkPartition && partitions > 1;
    m_checkHeader = true;
    m_partition = partition;
    m_partitions = partitions;
    checkHeaderPartition();
}

void TallyReader::open()
{
    // "e" asks for close-on-exec, as O_CLOEXEC does for the writer.
    m_file = std::fopen(m_path.c_str(), "rbe");
    if (!m_file)
        throw TallyFileError(m_path, std::strerror(errno));
    std::setvbuf(m_file, nullptr, _IOFBF, m_bufferBytes);
    // Cleared because open() runs again for each queued file.
    m_header = {};
    readHeader();
}

void TallyReader::checkHeaderPartition() const
{
    if (m_checkHeader && (m_header.partition != m_partition || m_header.partitions != m_partitions))
        fail("holds partition " + std::to_string(m_header.partition) + " of " +
             std::to_string(m_header.partitions) + ", not " + std::to_string(m_partition) + " of " +
             std::to_string(m_partitions));
}

void TallyReader::thenRead(std::string path)
{
    // The queued files are read after this one as one stream; the last phrase is kept, so each
    // file's first phrase must follow the one before's last.
    m_then.push_back(std::move(path));
}

TallyReader::~TallyReader()
{
    if (m_file)
        std::fclose(m_file);
}

void TallyReader::fail(const std::string& reason) const
{
    throw TallyFileError(m_path, reason);
}

void TallyReader::readHeader()
{
    // Magic (8 bytes), version, partition, partitions and the number of lengths (4 each).
    char fixed[24];
    if (std::fread(fixed, 1, sizeof(fixed), m_file) != sizeof(fixed) ||
        std::memcmp(fixed, kMagic, sizeof(kMagic)) != 0)
        fail("not a tally file");
    const auto version = static_cast<std::uint32_t>(getLE(fixed + 8, 4));
    if (version < 1 || version > kTallyFormatVersion)
        fail("tally format version " + std::to_string(version) + ", this program reads versions 1 to " +
             std::to_string(kTallyFormatVersion));
    const auto lengths = static_cast<std::uint32_t>(getLE(fixed + 20, 4));
    if (lengths > kMaxLengths)
        fail("damaged header");
    const std::size_t compressionBytes = hasCompressionField(version) ? 4 : 0;
    m_pieces = version >= 3;
    // Version 2 with two lengths: 2 * 8 for the pairs, 4 for the compression, 8 for the record
    // count and 8 for the checksum, 36 bytes.
    std::string rest(std::size_t(lengths) * 8 + compressionBytes + 16, '\0');
    if (std::fread(rest.data(), 1, rest.size(), m_file) != rest.size())
        fail("cut short in its header");
    std::string all(fixed, sizeof(fixed));
    all += rest;
    const std::size_t body = all.size() - 8;
    if (XXH3_64bits(all.data(), body) != getLE(all.data() + body, 8))
        fail("damaged header, or the file was never finished");
    m_header.partition = static_cast<std::uint32_t>(getLE(fixed + 12, 4));
    m_header.partitions = static_cast<std::uint32_t>(getLE(fixed + 16, 4));
    for (std::uint32_t i = 0; i < lengths; ++i)
        m_header.lengths.emplace_back(static_cast<std::uint32_t>(getLE(rest.data() + 8 * i, 4)),
                                      static_cast<std::uint32_t>(getLE(rest.data() + 8 * i + 4, 4)));
    if (compressionBytes) {
        const auto compression = static_cast<std::uint32_t>(getLE(rest.data() + 8 * std::size_t(lengths), 4));
        if (compression > static_cast<std::uint32_t>(TallyCompression::zstd))
            fail("compressed in an unknown way (" + std::to_string(compression) + ")");
        m_header.compression = static_cast<TallyCompression>(compression);
    }
    m_header.records = getLE(rest.data() + 8 * std::size_t(lengths) + compressionBytes, 8);
}

bool TallyReader::loadBlock()
{
    // A block's payload may come in pieces (version 3 and 4): blocks without records before
    // the one that ends it. The pieces are joined; each is checked on its own.
    m_block.clear();
    for (;;) {
        char head[kBlockHeaderBytes];
        if (std::fread(head, 1, sizeof(head), m_file) != sizeof(head))
            fail(std::ferror(m_file) ? std::string(std::strerror(errno)) : "cut short (no end mark)");
        const auto bytes = static_cast<std::uint32_t>(getLE(head, 4));
        const auto records = static_cast<std::uint32_t>(getLE(head + 4, 4));
        // A piece has bytes and no records; the end mark has neither.
        const bool piece = records == 0 && bytes > 0;
        if (bytes > kMaxBlockBytes || (bytes == 0 && records > 0) || (piece && !m_pieces))
            fail("damaged block header");
        // Pieces followed by the end mark: the record they began never ends.
        if (bytes == 0 && !m_block.empty())
            fail("damaged block (its pieces end without records)");
        const std::size_t at = m_block.size();
        const bool compressed = m_header.compression == TallyCompression::zstd && bytes > 0;
        // Plain bytes go straight onto the end of m_block, after any earlier pieces; compressed
        // ones go to the thread's buffer and are decompressed onto that end.
        std::string& stored = compressed ? zstdContexts().stored : m_block;
        stored.resize(compressed ? bytes : at + bytes);
        char* storedAt = stored.data() + (compressed ? 0 : at);
        if (std::fread(storedAt, 1, bytes, m_file) != bytes)
            fail(std::ferror(m_file) ? std::string(std::strerror(errno)) : "cut short");
        if (XXH3_64bits(storedAt, bytes) != getLE(head + 8, 8))
            fail("damaged block (checksum mismatch)");
        if (compressed) {
            // The checksum has passed, so the frame is the one the writer made.
            const unsigned long long size = ZSTD_getFrameContentSize(stored.data(), bytes);
            // The decompressed size is read from the frame, and bounded as a stored block is.
            if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxBlockBytes)
                fail("damaged block (its compressed records do not say their size)");
            ZstdContexts& zstd = zstdContexts();
            if (!zstd.decompress && !(zstd.decompress = ZSTD_createDCtx()))
                throw std::bad_alloc();
            m_block.resize(at + size);
            const std::size_t got =
                ZSTD_decompressDCtx(zstd.decompress, m_block.data() + at, size, stored.data(), bytes);
            if (ZSTD_isError(got) || got != size)
                fail("damaged block (its records cannot be decompressed)");
        }
        // A piece: the next block goes on with the same payload.
        if (piece)
            continue;
        // The end mark: the count must match the header and nothing may follow before a queued
        // file is opened.
        if (records == 0) {
            if (m_read != m_header.records)
                fail("holds " + std::to_string(m_read) + " records, its header says " +
                     std::to_string(m_header.records));
            if (std::fgetc(m_file) != EOF)
                fail("has bytes after its end mark");
            if (m_then.empty())
                return false;
            std::fclose(std::exchange(m_file, nullptr));
            m_path = std::move(m_then.front());
            m_then.pop_front();
            m_read = 0;
            open();
            checkHeaderPartition();
            // Goes on with the next file's first block, checked against the same partition.
            return loadBlock();
        }
        m_at = 0;
        m_left = records;
        m_blockStart = true;
        return true;
    }
}

bool TallyReader::next()
{
    if (m_ended)
        return false;
    if (m_left == 0 && !loadBlock()) {
        m_ended = true;
        return false;
    }
    const char* p = m_block.data() + m_at;
    const char* end = m_block.data() + m_block.size();
    std::uint64_t shared, suffix;
    // Before the suffix is read: the prefix must exist in the phrase before, a block must start
    // with nothing shared, and the suffix must lie within the block.
    if (!getVarint(p, end, shared) || !getVarint(p, end, suffix) || shared > m_phrase.size() ||
        (m_blockStart && shared != 0) || suffix > static_cast<std::uint64_t>(end - p))
        fail("damaged record");
    // Each phrase must follow the one before in byte order: merging files whose records are
    // not in order would give wrong counts. Within a block the first byte after the shared
    // part tells; a block's first phrase is compared whole.
    if (m_any) {
        const bool ascending =
            m_blockStart ? std::string_view(p, suffix) > std::string_view(m_phrase)
                         : suffix > 0 && (shared == m_phrase.size() ||
                                          static_cast<unsigned char>(p[0]) > static_cast<unsigned char>(m_phrase[shared]));
        if (!ascending)
            fail("records out of order");
    }
    m_blockStart = false;
    // The shared bytes are already at the front of m_phrase; only the suffix is added.
    m_phrase.resize(shared);
    m_phrase.append(p, suffix);
    p += suffix;
    if (m_checkPartition && phrasePartition(m_phrase, m_header.partitions) != m_header.partition)
        fail("holds a phrase of another partition");
    if (!getVarint(p, end, m_count))
        fail("damaged record");
    m_at = static_cast<std::size_t>(p - m_block.data());
    --m_left;
    ++m_read;
    m_any = true;
    // A block's last record must end exactly where its bytes end.
    if (m_left == 0 && m_at != m_block.size())
        fail("damaged block (records do not fill it)");
    return true;
}

}  // namespace tallyweave::engine
