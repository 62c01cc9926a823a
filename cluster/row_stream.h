// The ordered rows of a cluster count: each rank writes the rows of its partition, in table
// order, to a file of records (count and phrase length as variable-length numbers, then the
// phrase); rank 0 merges every rank's rows into the output, reading its own from its file and
// the others' as they send theirs in chunks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cluster/transport.h"
#include "engine/counter.h"

namespace tallyweave::cluster {

// The bytes of rows read from a file, or sent to rank 0, at once.
inline constexpr std::size_t kRowsChunk = 1 << 20;

// Writes the rows it is given to a file, as records. Throws TallyFileError naming the file
// when it cannot be written.
class RowFile final : public engine::RowSink {
public:
    explicit RowFile(std::string path);
    ~RowFile() override;
    RowFile(const RowFile&) = delete;
    RowFile& operator=(const RowFile&) = delete;

    void row(const engine::PhraseRow& row) override;
    // Writes what is held and closes the file.
    void finish();

private:
    void flush();

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::string m_buffer;
};

// Reads rows written by RowFile, from chunks that come from somewhere.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    // Moves to the next row; false after the last. Throws std::runtime_error when the rows end
    // in the middle of one or hold a number past 64 bits.
    bool next();
    // The row moved to; its phrase is valid until the next call.
    const engine::PhraseRow& row() const { return m_row; }

protected:
    // Appends the next chunk; false when there is none.
    virtual bool fill(std::string& buffer) = 0;

private:
    bool number(const char*& p, const char* end, std::uint64_t& value) const;

    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_ended = false;
    engine::PhraseRow m_row;
};

// The rows of a file of this rank, read `chunk` bytes at a time.
class FileRows final : public RowCursor {
public:
    // Throws TallyFileError naming the file when it cannot be opened.
    explicit FileRows(std::string path, std::size_t chunk = kRowsChunk);
    ~FileRows() override;
    FileRows(const FileRows&) = delete;
    FileRows& operator=(const FileRows&) = delete;

private:
    bool fill(std::string& buffer) override;

    std::string m_path;
    std::FILE* m_file;
    std::size_t m_chunk;
};

// The rows another rank sends this one with sendRows().
class RankRows final : public RowCursor {
public:
    RankRows(Transport& transport, int rank) : m_transport(transport), m_rank(rank) {}

private:
    bool fill(std::string& buffer) override;

    Transport& m_transport;
    int m_rank;
};

// Sends a file of rows to `to`, kRowsChunk bytes at a time as it takes them, then an empty
// chunk. Throws TallyFileError naming the file when it cannot be read.
void sendRows(Transport& transport, int to, const std::string& path);

// Merges the rows of the cursors, each in table order (engine::rowOrder), into the sink in
// that order.
void mergeRows(const std::vector<std::unique_ptr<RowCursor>>& cursors, engine::RowSink& sink);

}  // namespace tallyweave::cluster
