/*
 * Moves tally files between ranks in fixed rounds. FileStream turns the files bound for one rank
 * into a stream of 8-byte size headers, each followed by its file's contents, and FileReceiver
 * cuts the bytes from one rank back into files. exchangePartitions swaps per-pair stream totals
 * with allToAll, then derives the round count from the largest total over all ranks. That way
 * every rank calls exchange equally often, even once it has nothing left to send. A file may be
 * split anywhere between rounds, including inside its header.
 */
#include "cluster/partition_exchange.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/tally_file.h"

namespace tallyweave::cluster {

namespace {

// The bytes of files, each framed by its size, as one stream to send.
class FileStream {
public:
    explicit FileStream(std::vector<std::string> files) : m_files(std::move(files))
    {
        // Each file adds its 8-byte header plus its length on disk; a 5-byte file adds 13.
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
        // Callers may ask for no more than total() less what they have already taken; each file is
        // opened only when its first byte is wanted.
        while (size > 0) {
            if (!m_file) {
                const std::string& path = m_files[m_next++];
                m_file = std::fopen(path.c_str(), "rb");
                if (!m_file)
                    throw engine::TallyFileError(path, std::strerror(errno));
                m_left = std::filesystem::file_size(path);
                // The header is the in-memory bytes of the size, which FileReceiver reads back
                // with the same memcpy.
                std::memcpy(m_head, &m_left, sizeof m_left);
                m_headLeft = sizeof m_left;
                m_path = path;
            }
            // A header may be split across calls, so m_headLeft tracks how much of it is still to
            // give.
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
            // An empty file reaches here right after its header, with n zero, and is closed
            // without a read.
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
                // Header bytes gather in m_head across calls until all 8 have come; only then is
                // the next file named and created.
                const std::size_t n = std::min(size, sizeof m_head - m_headHave);
                std::memcpy(m_head + m_headHave, data, n);
                m_headHave += n;
                data += n;
                size -= n;
                if (m_headHave < sizeof m_head)
                    return;
                std::memcpy(&m_left, m_head, sizeof m_left);
                m_headHave = 0;
                // Files are numbered per sender in arrival order, which is the order the sender
                // listed them.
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
        // Closes an empty file whose header was the last thing in this piece, since the loop ended
        // before reaching it.
        if (m_file && m_left == 0)
            closeFile();
    }

private:
    void closeFile()
    {
        if (std::fclose(m_file) != 0) {
            // Cleared before throwing, so the destructor does not close it a second time.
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

}  // namespace

Exchanged exchangePartitions(Transport& transport, const std::vector<std::vector<std::string>>& filesFor,
                             std::size_t chunk, const std::string& folder)
{
    const auto ranks = static_cast<std::size_t>(transport.size());
    const auto rank = static_cast<std::size_t>(transport.rank());
    std::vector<std::unique_ptr<FileStream>> out(ranks);
    std::vector<std::uint64_t> toSend(ranks, 0);
    for (std::size_t q = 0; q < ranks; ++q)
        if (q != rank) {
            out[q] = std::make_unique<FileStream>(filesFor[q]);
            toSend[q] = out[q]->total();
        }
    std::vector<std::uint64_t> toReceive = transport.allToAll(toSend);
    // Every rank must reach the same round count, so this uses the largest total any rank has for
    // any peer. With chunk 7 and a largest total of 46 bytes, rounds is (46 + 6) / 7 = 7.
    const std::uint64_t largest = transport.largest(*std::max_element(toSend.begin(), toSend.end()));
    const std::uint64_t rounds = (largest + chunk - 1) / chunk;

    std::vector<std::unique_ptr<FileReceiver>> in(ranks);
    for (std::size_t r = 0; r < ranks; ++r)
        in[r] = std::make_unique<FileReceiver>(folder, static_cast<int>(r));
    // Slot q of each buffer, chunk bytes starting at q * chunk, holds what goes to or comes from
    // rank q.
    std::vector<char> sendBuffer(ranks * chunk), receiveBuffer(ranks * chunk);
    std::vector<std::size_t> sendCounts(ranks), receiveCounts(ranks);
    Exchanged exchanged;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        for (std::size_t q = 0; q < ranks; ++q) {
            // Once a pair's stream is spent, both counts drop to zero, yet the rank still takes
            // part in the exchange.
            const std::uint64_t sendNow = std::min<std::uint64_t>(chunk, toSend[q]);
            const std::uint64_t receiveNow = std::min<std::uint64_t>(chunk, toReceive[q]);
            if (sendNow)
                out[q]->take(sendNow, sendBuffer.data() + q * chunk);
            toSend[q] -= sendNow;
            toReceive[q] -= receiveNow;
            exchanged.sent += sendNow;
            sendCounts[q] = sendNow;
            receiveCounts[q] = receiveNow;
        }
        transport.exchange(sendBuffer.data(), sendCounts, receiveBuffer.data(), receiveCounts, chunk);
        for (std::size_t r = 0; r < ranks; ++r)
            in[r]->add(receiveBuffer.data() + r * chunk, receiveCounts[r]);
    }
    // The rank's own files stay where they are and come first, followed by each receiver's files
    // in rank order.
    exchanged.files = filesFor[rank];
    for (const auto& receiver : in)
        exchanged.files.insert(exchanged.files.end(), receiver->files().begin(), receiver->files().end());
    return exchanged;
}

}  // namespace tallyweave::cluster
