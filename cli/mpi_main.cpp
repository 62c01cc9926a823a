// tallyweave-count-mpi: the command-line count spread over the ranks of an MPI job (mpirun,
// srun). Rank 0 prints what tallyweave-count prints for the same arguments.
//
// How the work goes: rank 0 walks the folders once and shares out the file list in shares of
// about equal bytes. Each rank counts its shares into tally files with one partition per
// rank (phrases split by a hash of their text). The ranks exchange the partitions in bounded
// rounds, so that rank q holds every share's tally of partition q; each rank merges its
// partition, keeps the repeated phrases and puts them in table order; rank 0 merges the
// ranks' ordered rows, fetched in chunks, into the output. Any failure ends the whole job
// through MPI_Abort with a message naming the rank.
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <queue>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cli/count_command.h"
#include "cli/row_format.h"
#include "cluster/share_folder.h"
#include "cluster/share_plan.h"
#include "engine/counter.h"
#include "engine/memory_budget.h"
#include "engine/run_folder.h"
#include "engine/tally_file.h"
#include "engine/tally_runs.h"
#include "filelist/escaped_path.h"

namespace {

using namespace tallyweave;

constexpr const char* kProgram = "tallyweave-count-mpi";
// With a work folder the files are cut into more shares than ranks, so that a job started
// again after a failure loses little of what was done.
constexpr std::size_t kSharesPerRankWithWorkDir = 4;
constexpr int kRowsTag = 7;
constexpr std::size_t kRowsChunk = 1 << 20;

int g_rank = 0;
int g_size = 1;
engine::RunFolder g_privateFolder;  // this rank's temporary folder, locked while the rank lives
std::filesystem::path g_private;    // its path
std::string g_rowsTemporary;      // the rows file of --output until it is complete

void removePrivateFolder()
{
    if (!g_rowsTemporary.empty()) {
        ::unlink(g_rowsTemporary.c_str());
        g_rowsTemporary.clear();
    }
    g_privateFolder.remove();
    g_private.clear();
}

// Ends the whole job: a rank that can't go on must not leave the others waiting for it.
[[noreturn]] void abortJob(const std::string& message, int status = cli::kExitFailed)
{
    std::fprintf(stderr, "%s: rank %d of %d: %s\n", kProgram, g_rank, g_size, message.c_str());
    std::fflush(stderr);
    removePrivateFolder();
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);
}

// Bytes in pieces an MPI count (an int) can carry.
constexpr std::size_t kMessageLimit = 1u << 30;

void broadcastBytes(std::string& bytes)
{
    std::uint64_t size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    bytes.resize(size);
    for (std::size_t at = 0; at < size; at += kMessageLimit)
        MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(kMessageLimit, size - at)), MPI_BYTE, 0, MPI_COMM_WORLD);
}

void putU64(std::string& out, std::uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& out, std::string_view text)
{
    putU64(out, text.size());
    out.append(text);
}

class Unpacker {
public:
    explicit Unpacker(std::string_view bytes) : m_bytes(bytes) {}
    std::uint64_t u64()
    {
        std::uint64_t value = 0;
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    std::string text()
    {
        const std::uint64_t size = u64();
        std::string out(m_bytes.substr(m_at, size));
        m_at += size;
        return out;
    }
    bool atEnd() const { return m_at >= m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// Every rank's bytes, on rank 0 (in rank order); empty elsewhere.
std::vector<std::string> gatherBytes(const std::string& mine)
{
    const std::uint64_t size = mine.size();
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(g_size));
    MPI_Gather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::vector<std::string> all;
    if (g_rank == 0) {
        all.resize(static_cast<std::size_t>(g_size));
        all[0] = mine;
        for (int r = 1; r < g_size; ++r) {
            all[r].resize(sizes[r]);
            for (std::size_t at = 0; at < sizes[r]; at += kMessageLimit)
                MPI_Recv(all[r].data() + at, static_cast<int>(std::min(kMessageLimit, sizes[r] - at)), MPI_BYTE, r, 3,
                         MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    } else {
        for (std::size_t at = 0; at < size; at += kMessageLimit)
            MPI_Send(mine.data() + at, static_cast<int>(std::min(kMessageLimit, size - at)), MPI_BYTE, 0, 3,
                     MPI_COMM_WORLD);
    }
    return all;
}

std::uint64_t sumOnRoot(std::uint64_t value)
{
    std::uint64_t sum = 0;
    MPI_Reduce(&value, &sum, 1, MPI_UINT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    return sum;
}

// The bytes of files, each framed by its size, as one stream to send.
class FileStream {
public:
    explicit FileStream(std::vector<std::string> files) : m_files(std::move(files))
    {
        for (const std::string& file : m_files)
            m_total += sizeof(std::uint64_t) + std::filesystem::file_size(file);
    }
    ~FileStream()
    {
        if (m_file)
            std::fclose(m_file);
    }
    std::uint64_t total() const { return m_total; }

    // Appends the next `size` bytes of the stream to out.
    void take(std::size_t size, char* out)
    {
        while (size > 0) {
            if (!m_file) {
                const std::string& path = m_files[m_next++];
                m_file = std::fopen(path.c_str(), "rb");
                if (!m_file)
                    throw engine::TallyFileError(path, std::strerror(errno));
                m_left = std::filesystem::file_size(path);
                std::memcpy(m_head, &m_left, sizeof m_left);
                m_headLeft = sizeof m_left;
                m_path = path;
            }
            if (m_headLeft) {
                const std::size_t n = std::min(size, m_headLeft);
                std::memcpy(out, m_head + sizeof m_left - m_headLeft, n);
                m_headLeft -= n;
                out += n;
                size -= n;
                continue;
            }
            const std::size_t n = std::min<std::uint64_t>(size, m_left);
            if (n && std::fread(out, 1, n, m_file) != n)
                throw engine::TallyFileError(m_path, "changed while it was sent");
            m_left -= n;
            out += n;
            size -= n;
            if (m_left == 0) {
                std::fclose(m_file);
                m_file = nullptr;
            }
        }
    }

private:
    std::vector<std::string> m_files;
    std::size_t m_next = 0;
    std::uint64_t m_total = 0;
    std::FILE* m_file = nullptr;
    std::string m_path;
    std::uint64_t m_left = 0;
    char m_head[sizeof(std::uint64_t)];
    std::size_t m_headLeft = 0;
};

// Turns a received stream back into files in a folder.
class FileReceiver {
public:
    FileReceiver(std::filesystem::path folder, int from) : m_folder(std::move(folder)), m_from(from) {}
    ~FileReceiver()
    {
        if (m_file)
            std::fclose(m_file);
    }
    const std::vector<std::string>& files() const { return m_files; }

    void add(const char* data, std::size_t size)
    {
        while (size > 0) {
            if (!m_file) {
                const std::size_t n = std::min(size, sizeof m_head - m_headHave);
                std::memcpy(m_head + m_headHave, data, n);
                m_headHave += n;
                data += n;
                size -= n;
                if (m_headHave < sizeof m_head)
                    return;
                std::memcpy(&m_left, m_head, sizeof m_left);
                m_headHave = 0;
                m_files.push_back((m_folder / ("from-" + std::to_string(m_from) + "-" +
                                               std::to_string(m_files.size()) + ".tally")).string());
                m_file = std::fopen(m_files.back().c_str(), "wb");
                if (!m_file)
                    throw engine::TallyFileError(m_files.back(), std::strerror(errno));
            }
            const std::size_t n = std::min<std::uint64_t>(size, m_left);
            if (n && std::fwrite(data, 1, n, m_file) != n)
                throw engine::TallyFileError(m_files.back(), std::strerror(errno));
            m_left -= n;
            data += n;
            size -= n;
            if (m_left == 0)
                closeFile();
        }
        if (m_file && m_left == 0)
            closeFile();
    }

private:
    void closeFile()
    {
        if (std::fclose(m_file) != 0) {
            m_file = nullptr;
            throw engine::TallyFileError(m_files.back(), std::strerror(errno));
        }
        m_file = nullptr;
    }

    std::filesystem::path m_folder;
    int m_from;
    std::vector<std::string> m_files;
    std::FILE* m_file = nullptr;
    char m_head[sizeof(std::uint64_t)];
    std::size_t m_headHave = 0;
    std::uint64_t m_left = 0;
};

// Sends partition q of this rank's tally files to rank q, in rounds of at most `chunk` bytes
// per pair of ranks, and returns the files received (this rank's own partition included) and
// the bytes this rank sent to others.
std::vector<std::string> exchange(const std::vector<std::vector<std::string>>& partsFor, std::size_t chunk,
                                  std::uint64_t& sent)
{
    const auto ranks = static_cast<std::size_t>(g_size);
    std::vector<std::unique_ptr<FileStream>> out(ranks);
    std::vector<std::uint64_t> toSend(ranks, 0), toReceive(ranks, 0);
    for (std::size_t q = 0; q < ranks; ++q)
        if (q != static_cast<std::size_t>(g_rank)) {
            out[q] = std::make_unique<FileStream>(partsFor[q]);
            toSend[q] = out[q]->total();
        }
    MPI_Alltoall(toSend.data(), 1, MPI_UINT64_T, toReceive.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
    std::uint64_t largest = *std::max_element(toSend.begin(), toSend.end());
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    const std::uint64_t rounds = (largest + chunk - 1) / chunk;

    std::vector<std::unique_ptr<FileReceiver>> in(ranks);
    for (std::size_t r = 0; r < ranks; ++r)
        in[r] = std::make_unique<FileReceiver>(g_private, static_cast<int>(r));
    std::vector<char> sendBuffer(ranks * chunk), receiveBuffer(ranks * chunk);
    std::vector<int> sendCounts(ranks), sendPlaces(ranks), receiveCounts(ranks), receivePlaces(ranks);
    sent = 0;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        for (std::size_t q = 0; q < ranks; ++q) {
            const std::uint64_t sendNow = std::min<std::uint64_t>(chunk, toSend[q]);
            const std::uint64_t receiveNow = std::min<std::uint64_t>(chunk, toReceive[q]);
            if (sendNow)
                out[q]->take(sendNow, sendBuffer.data() + q * chunk);
            toSend[q] -= sendNow;
            toReceive[q] -= receiveNow;
            sent += sendNow;
            sendCounts[q] = static_cast<int>(sendNow);
            receiveCounts[q] = static_cast<int>(receiveNow);
            sendPlaces[q] = receivePlaces[q] = static_cast<int>(q * chunk);
        }
        MPI_Alltoallv(sendBuffer.data(), sendCounts.data(), sendPlaces.data(), MPI_BYTE, receiveBuffer.data(),
                      receiveCounts.data(), receivePlaces.data(), MPI_BYTE, MPI_COMM_WORLD);
        for (std::size_t r = 0; r < ranks; ++r)
            in[r]->add(receiveBuffer.data() + r * chunk, static_cast<std::size_t>(receiveCounts[r]));
    }
    std::vector<std::string> files = partsFor[static_cast<std::size_t>(g_rank)];
    for (const auto& receiver : in)
        files.insert(files.end(), receiver->files().begin(), receiver->files().end());
    return files;
}

void putVarint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// This rank's rows, in table order, written to a file as (count, size, phrase) records.
class RowFile final : public engine::RowSink {
public:
    explicit RowFile(std::string path) : m_path(std::move(path))
    {
        m_file = std::fopen(m_path.c_str(), "wb");
        if (!m_file)
            throw engine::TallyFileError(m_path, std::strerror(errno));
    }
    ~RowFile() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    void row(const engine::PhraseRow& row) override
    {
        putVarint(m_buffer, row.count);
        putVarint(m_buffer, row.phrase.size());
        m_buffer.append(row.phrase);
        if (m_buffer.size() >= kRowsChunk)
            flush();
    }
    void finish()
    {
        flush();
        const int failed = std::fclose(m_file);
        m_file = nullptr;
        if (failed != 0)
            throw engine::TallyFileError(m_path, std::strerror(errno));
    }

private:
    void flush()
    {
        if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size())
            throw engine::TallyFileError(m_path, std::strerror(errno));
        m_buffer.clear();
    }

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::string m_buffer;
};

// Reads rows written by RowFile from chunks that come from somewhere: a file of this rank,
// or another rank.
class RowCursor {
public:
    virtual ~RowCursor() = default;
    // Moves to the next row; false after the last.
    bool next()
    {
        for (;;) {
            std::size_t at = m_at;
            std::uint64_t count = 0, size = 0;
            if (varint(at, count) && varint(at, size) && m_buffer.size() - at >= size) {
                m_count = count;
                m_phrase = std::string_view(m_buffer).substr(at, size);
                m_at = at + size;
                return true;
            }
            if (m_ended) {
                if (m_at != m_buffer.size())
                    throw std::runtime_error("the rows of a rank end in the middle of a row");
                return false;
            }
            m_buffer.erase(0, m_at);
            m_at = 0;
            m_ended = !fill(m_buffer);
        }
    }
    std::uint64_t count() const { return m_count; }
    std::string_view phrase() const { return m_phrase; }

protected:
    // Appends the next chunk; false when there is none.
    virtual bool fill(std::string& buffer) = 0;

private:
    bool varint(std::size_t& at, std::uint64_t& value) const
    {
        value = 0;
        for (int shift = 0; at < m_buffer.size() && shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(m_buffer[at++]);
            value |= std::uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }

    std::string m_buffer;
    std::size_t m_at = 0;
    bool m_ended = false;
    std::uint64_t m_count = 0;
    std::string_view m_phrase;
};

class LocalRows final : public RowCursor {
public:
    explicit LocalRows(const std::string& path) : m_path(path), m_file(std::fopen(path.c_str(), "rb"))
    {
        if (!m_file)
            throw engine::TallyFileError(path, std::strerror(errno));
    }
    ~LocalRows() override { std::fclose(m_file); }

private:
    bool fill(std::string& buffer) override
    {
        const std::size_t before = buffer.size();
        buffer.resize(before + kRowsChunk);
        const std::size_t got = std::fread(buffer.data() + before, 1, kRowsChunk, m_file);
        buffer.resize(before + got);
        if (got == 0 && std::ferror(m_file))
            throw engine::TallyFileError(m_path, std::strerror(errno));
        return got > 0;
    }

    std::string m_path;
    std::FILE* m_file;
};

class RemoteRows final : public RowCursor {
public:
    explicit RemoteRows(int rank) : m_rank(rank) {}

private:
    bool fill(std::string& buffer) override
    {
        const std::size_t before = buffer.size();
        buffer.resize(before + kRowsChunk);
        MPI_Status status;
        MPI_Recv(buffer.data() + before, static_cast<int>(kRowsChunk), MPI_BYTE, m_rank, kRowsTag, MPI_COMM_WORLD,
                 &status);
        int got = 0;
        MPI_Get_count(&status, MPI_BYTE, &got);
        buffer.resize(before + static_cast<std::size_t>(got));
        return got > 0;
    }

    int m_rank;
};

// Another rank's part of the final output: its rows file, sent to rank 0 chunk by chunk as it
// asks for them (each send waits for rank 0 to take it), then an empty chunk.
void sendRows(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw engine::TallyFileError(path, std::strerror(errno));
    std::vector<char> chunk(kRowsChunk);
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;)
        MPI_Ssend(chunk.data(), static_cast<int>(got), MPI_BYTE, 0, kRowsTag, MPI_COMM_WORLD);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw engine::TallyFileError(path, "can't be read");
    MPI_Ssend(chunk.data(), 0, MPI_BYTE, 0, kRowsTag, MPI_COMM_WORLD);
}

// Rank 0: every rank's rows merged in table order into the output.
void writeAllRows(const std::string& ownRows, cli::RowWriter& writer)
{
    std::vector<std::unique_ptr<RowCursor>> cursors;
    cursors.push_back(std::make_unique<LocalRows>(ownRows));
    for (int r = 1; r < g_size; ++r)
        cursors.push_back(std::make_unique<RemoteRows>(r));
    auto later = [&](std::size_t a, std::size_t b) {
        const RowCursor& x = *cursors[a];
        const RowCursor& y = *cursors[b];
        if (x.count() != y.count())
            return x.count() > y.count();
        return x.phrase() > y.phrase();
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t i = 0; i < cursors.size(); ++i)
        if (cursors[i]->next())
            heap.push(i);
    while (!heap.empty()) {
        const std::size_t i = heap.top();
        heap.pop();
        const std::string_view phrase = cursors[i]->phrase();
        writer.row(engine::PhraseRow{phrase, engine::wordsOf(phrase), cursors[i]->count()});
        if (cursors[i]->next())
            heap.push(i);
    }
}

// A test hook: TALLYWEAVE_TEST_FAIL_AFTER_SHARES=R:K makes rank R fail after counting K shares.
bool failsAfter(std::size_t counted)
{
    const char* hook = std::getenv("TALLYWEAVE_TEST_FAIL_AFTER_SHARES");
    int rank = -1;
    std::size_t shares = 0;
    return hook && std::sscanf(hook, "%d:%zu", &rank, &shares) == 2 && rank == g_rank && counted >= shares;
}


// A job of one rank that keeps no shares has nothing to exchange: it counts as
// tallyweave-count does, the tally held in memory as far as the budget allows.
int countAlone(const cli::CountArguments& arguments, const std::vector<std::string>& files,
               const engine::CountOptions& options, int failures, cli::RowOutput& rowsOut)
{
    const int status = cli::countAndPrint(arguments, files, options, failures, rowsOut);
    g_rowsTemporary.clear();
    return status;
}

int run(int argc, char** argv)
{
    std::ostream quiet(nullptr);
    std::ostream& out = g_rank == 0 ? std::cout : quiet;
    std::ostream& err = g_rank == 0 ? std::cerr : quiet;
    cli::CountArguments arguments;
    if (const auto status = cli::parseArguments(argc, argv, kProgram, cli::ExtraOptions::WorkDir, arguments, out, err))
        return *status;
    cli::stopOnSignals();

    // The folders are walked once, on rank 0, which also judges the lengths.
    int failures = 0;
    std::vector<std::string> files;
    std::vector<int> lengths;
    std::string list;
    // Rank 0's rows: standard output, or a file beside --output renamed over it when complete.
    std::unique_ptr<cli::RowOutput> rowsOut;
    // Rank 0 holds the work folder for the whole job: a second job on it refuses at once.
    std::unique_ptr<cluster::WorkFolderLock> workLock;
    std::ios::sync_with_stdio(false);
    if (g_rank == 0) {
        files = cli::expandPaths(arguments, kProgram, std::cerr, failures);
        lengths = cli::parseLengths(arguments, kProgram, std::cerr);
        std::uint64_t early = files.empty() ? 1 : lengths.empty() ? 2 : 0;
        if (early == 0 && !arguments.workDir.empty()) {
            try {
                workLock = std::make_unique<cluster::WorkFolderLock>(arguments.workDir);
            } catch (const std::exception& error) {
                std::cerr << kProgram << ": " << error.what() << '\n';
                early = 3;
            }
        }
        if (early == 0) {
            try {
                rowsOut = arguments.output.empty() ? std::make_unique<cli::RowOutput>()
                                                   : std::make_unique<cli::RowOutput>(arguments.output);
                g_rowsTemporary = rowsOut->temporary();
                cli::removeWhenStopped(g_rowsTemporary);
            } catch (const cli::RowsNotWritten& error) {
                std::cerr << kProgram << ": " << error.what() << '\n';
                early = 3;
            }
        }
        putU64(list, early);
        for (const std::string& file : files)
            putText(list, file);
    }
    broadcastBytes(list);
    Unpacker unpack(list);
    const std::uint64_t early = unpack.u64();
    if (early == 1)
        return g_rank == 0 ? cli::kExitInputsLeftOut : 0;
    if (early == 3)
        return g_rank == 0 ? cli::kExitFailed : 0;
    if (early == 2)
        return g_rank == 0 ? cli::usageError(kProgram, "no phrase length in '" + arguments.lengthsText + "'", err) : 0;
    if (g_rank != 0) {
        while (!unpack.atEnd())
            files.push_back(unpack.text());
        std::ostream none(nullptr);
        lengths = cli::parseLengths(arguments, kProgram, none);
    }

    if (arguments.memory == 0) {
        // Ranks on the same machine share its memory: each takes its part of the default.
        MPI_Comm local;
        MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, g_rank, MPI_INFO_NULL, &local);
        int localRanks = 1;
        MPI_Comm_size(local, &localRanks);
        MPI_Comm_free(&local);
        arguments.memory = std::max<std::uint64_t>(engine::defaultMemoryBudget() / static_cast<unsigned>(localRanks),
                                                   256u << 20);
    }
    const engine::CountOptions options = cli::countOptions(arguments, lengths);
    if (g_size == 1 && arguments.workDir.empty())
        return countAlone(arguments, files, options, failures, *rowsOut);
    const auto partitions = static_cast<unsigned>(g_size);
    const std::size_t shareCount =
        static_cast<std::size_t>(g_size) * (arguments.workDir.empty() ? 1 : kSharesPerRankWithWorkDir);
    // The cut is made once, from rank 0's view of the file sizes.
    std::string cut;
    if (g_rank == 0)
        for (const cluster::Share& share : cluster::splitIntoShares(files, shareCount))
            putU64(cut, share.end);
    broadcastBytes(cut);
    std::vector<cluster::Share> shares;
    Unpacker ends(cut);
    for (std::size_t begin = 0; !ends.atEnd();) {
        shares.push_back({begin, ends.u64()});
        begin = shares.back().end;
    }
    // Shares in the work folder this job cannot use (of other lists, lengths or numbers of
    // ranks) are named with their size now and removed once the job has its rows.
    cluster::UnusableShares unusable;
    if (g_rank == 0 && !arguments.workDir.empty()) {
        std::vector<std::string> names;
        for (std::size_t s = 0; s < shares.size(); ++s)
            names.push_back(cluster::shareName(s, shares.size(),
                                           cluster::shareFingerprint(std::span(files).subspan(shares[s].begin,
                                                                                          shares[s].end - shares[s].begin),
                                                                 lengths)));
        unusable = cluster::unusableShares(arguments.workDir, names);
        if (!unusable.files.empty())
            std::fprintf(stderr, "%s: %s: %zu files of shares this job cannot use (another list, other lengths or "
                         "another number of ranks), %.1f MB, removed when the job completes\n",
                         kProgram, filelist::escaped(arguments.workDir).c_str(), unusable.files.size(),
                         static_cast<double>(unusable.bytes) / 1e6);
    }

    {
        // Folders that killed ranks left, each rank in its own temporary folder.
        std::ostringstream removed;
        cli::removeLeftOvers(arguments, kProgram, removed);
        if (!removed.str().empty())
            std::fprintf(stderr, "%s", removed.str().c_str());
    }
    g_privateFolder = engine::RunFolder(engine::temporaryBase(arguments.tempDir), "tallyweave-mpi-");
    g_private = g_privateFolder.path();
    // A rank ended by a signal, often the runtime's after another rank failed and while this
    // one waits in MPI, removes its temporary files first; files its threads still write
    // while they go are removed on further tries.
    std::thread([folder = g_private.string(), rows = g_rowsTemporary] {
        while (!cli::stopSignal())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine::removeFolderTree(folder);
        if (!rows.empty())
            ::unlink(rows.c_str());
        std::_Exit(128 + cli::stopSignal());
    }).detach();
    if (!arguments.workDir.empty())
        std::filesystem::create_directories(arguments.workDir);
    const cluster::ShareFolder folder(arguments.workDir.empty() ? g_private.string() : arguments.workDir);
    // Every temporary file of the rank goes in its private folder, which is removed however
    // the rank ends.
    engine::CountOptions counting = options;
    counting.tempDir = g_private.string();

    // Count this rank's shares, or take those a run before completed.
    cli::StderrProgress observer(g_rank == 0 && arguments.progress, false);
    std::string problems;  // share, path, reason
    std::vector<std::vector<std::string>> partsFor(partitions);
    std::uint64_t bytesRead = 0, counted = 0, reused = 0;
    const std::uint64_t wholeList = cluster::listFingerprint(files, lengths);
    for (std::size_t s = static_cast<std::size_t>(g_rank); s < shares.size(); s += partitions) {
        const auto mine = std::span(files).subspan(shares[s].begin, shares[s].end - shares[s].begin);
        const std::uint64_t fingerprint = cluster::shareFingerprint(mine, lengths);
        std::optional<cluster::ShareTally> tally;
        if (!arguments.workDir.empty())
            tally = folder.complete(s, shares.size(), fingerprint, partitions);
        if (tally) {
            ++reused;
        } else {
            bool cancelled = false;
            tally = folder.count(s, shares.size(), fingerprint, wholeList, partitions, mine, counting, &observer, cancelled);
            if (cancelled || cli::stopSignal())
                abortJob("stopped by signal " + std::to_string(cli::stopSignal()), 128 + cli::stopSignal());
            if (failsAfter(++counted))
                abortJob("failing on purpose after " + std::to_string(counted) + " shares (test hook)");
        }
        bytesRead += tally->bytesRead;
        for (const engine::FileProblem& problem : tally->problems) {
            putU64(problems, s);
            putText(problems, problem.path);
            putText(problems, problem.reason);
        }
        for (unsigned q = 0; q < partitions; ++q)
            partsFor[q].push_back(tally->parts[q]);
    }
    observer.finish();

    // The problems, printed once on rank 0 in list order (shares are runs of the list).
    std::size_t problemCount = 0;
    if (const std::vector<std::string> all = gatherBytes(problems); g_rank == 0) {
        std::vector<std::pair<std::uint64_t, engine::FileProblem>> found;
        for (const std::string& bytes : all)
            for (Unpacker u(bytes); !u.atEnd();) {
                const std::uint64_t share = u.u64();
                std::string path = u.text();
                found.push_back({share, {std::move(path), u.text()}});
            }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [share, problem] : found)
            std::cerr << cli::problemLine(problem);
        std::cerr.flush();
        problemCount = found.size();
    }

    // The exchange holds a send and a receive buffer of `chunk` bytes per rank.
    const std::size_t chunk = std::clamp<std::uint64_t>(arguments.memory / (4 * partitions), 64 << 10, 64 << 20);
    std::uint64_t sent = 0;
    std::vector<std::vector<std::string>> filesOf(partitions);
    filesOf[static_cast<std::size_t>(g_rank)] = exchange(partsFor, chunk, sent);

    engine::CountOptions merging = options;
    merging.tempDir = g_private.string();
    const std::string ownRows = (g_private / "rows").string();
    RowFile rows(ownRows);
    const engine::CountResult merged = engine::mergeTallyFiles(filesOf, merging, nullptr, &rows);
    rows.finish();
    // Received files are no longer needed; a work folder's own parts stay for a later run.
    for (const std::string& file : filesOf[static_cast<std::size_t>(g_rank)])
        if (std::filesystem::path(file).parent_path() == g_private)
            std::filesystem::remove(file);

    const std::uint64_t distinct = sumOnRoot(merged.distinctPhrases);
    const std::uint64_t totalBytes = sumOnRoot(bytesRead);
    const std::uint64_t totalSent = sumOnRoot(sent);
    const std::uint64_t totalCounted = sumOnRoot(counted);
    const std::uint64_t totalReused = sumOnRoot(reused);
    if (g_rank != 0) {
        sendRows(ownRows);
        return 0;
    }
    cli::RowWriter writer(rowsOut->stream(), arguments.format);
    writeAllRows(ownRows, writer);
    writer.finish();
    rowsOut->commit();
    g_rowsTemporary.clear();
    for (const std::string& file : unusable.files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    if (arguments.progress) {
        std::fprintf(stderr, "%llu distinct phrases\n", static_cast<unsigned long long>(distinct));
        std::fprintf(stderr,
                     "%d ranks: %llu shares counted, %llu taken from the work folder; %.1f MB read, "
                     "%.1f MB exchanged (%.3f bytes per byte read)\n",
                     g_size, static_cast<unsigned long long>(totalCounted), static_cast<unsigned long long>(totalReused),
                     static_cast<double>(totalBytes) / 1e6, static_cast<double>(totalSent) / 1e6,
                     totalBytes ? static_cast<double>(totalSent) / static_cast<double>(totalBytes) : 0.0);
    }
    return problemCount == 0 && failures == 0 ? cli::kExitDone : cli::kExitInputsLeftOut;
}

}  // namespace

int main(int argc, char** argv)
{
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g_size);
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        abortJob("out of memory");
    } catch (const std::exception& error) {
        abortJob(error.what());
    }
    removePrivateFolder();
    MPI_Finalize();
    return status;
}
