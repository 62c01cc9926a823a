/*
 * Carries each operation of Transport over MPI_COMM_WORLD, with rank 0 as the root wherever there
 * is one. Broadcast and gather send a uint64 length first and then the bytes in pieces of at most
 * kMessageLimit, so each MPI count fits in an int. Exchange, send and receive pass their counts
 * straight through as int. Every collective here must be entered by every rank, in the same order
 * on each.
 */
#include "cluster/mpi_transport.h"

#include <mpi.h>

#include <algorithm>
#include <cstdlib>

namespace tallyweave::cluster {

namespace {

// Bytes in pieces an MPI count (an int) can carry.
constexpr std::size_t kMessageLimit = 1u << 30;
// Separate tags keep the pieces that gather receives apart from the messages of send and receive.
constexpr int kGatherTag = 3;
constexpr int kSendTag = 7;

}  // namespace

MpiTransport::MpiTransport(int& argc, char**& argv)
{
    int provided = 0;
    // MPI_THREAD_FUNNELED lets the process run threads, but only the thread that ran this may make
    // MPI calls.
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &m_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &m_size);
}

MpiTransport::~MpiTransport()
{
    MPI_Finalize();
}

int MpiTransport::ranksOnThisMachine()
{
    MPI_Comm local;
    // Ranks that share memory land in one communicator, ordered by world rank, and its size is the
    // count on this machine. The split is collective, so every rank must call this together.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, m_rank, MPI_INFO_NULL, &local);
    int ranks = 1;
    MPI_Comm_size(local, &ranks);
    MPI_Comm_free(&local);
    return ranks;
}

void MpiTransport::broadcast(std::string& bytes)
{
    std::uint64_t size = bytes.size();
    MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    // Non-root ranks learn the size first and grow their string to it before the pieces arrive; on
    // rank 0 the resize leaves the string as it is.
    bytes.resize(size);
    for (std::size_t at = 0; at < size; at += kMessageLimit)
        MPI_Bcast(bytes.data() + at, static_cast<int>(std::min(kMessageLimit, size - at)), MPI_BYTE, 0, MPI_COMM_WORLD);
}

std::vector<std::string> MpiTransport::gather(const std::string& mine)
{
    const std::uint64_t size = mine.size();
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(m_size));
    // Only rank 0 collects the sizes and returns the strings, indexed by rank; every other rank
    // returns an empty vector.
    MPI_Gather(&size, 1, MPI_UINT64_T, sizes.data(), 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::vector<std::string> all;
    if (m_rank == 0) {
        all.resize(static_cast<std::size_t>(m_size));
        all[0] = mine;
        for (int r = 1; r < m_size; ++r) {
            all[r].resize(sizes[r]);
            for (std::size_t at = 0; at < sizes[r]; at += kMessageLimit)
                MPI_Recv(all[r].data() + at, static_cast<int>(std::min(kMessageLimit, sizes[r] - at)), MPI_BYTE, r,
                         kGatherTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    } else {
        for (std::size_t at = 0; at < size; at += kMessageLimit)
            MPI_Send(mine.data() + at, static_cast<int>(std::min(kMessageLimit, size - at)), MPI_BYTE, 0, kGatherTag,
                     MPI_COMM_WORLD);
    }
    return all;
}

std::uint64_t MpiTransport::largest(std::uint64_t mine)
{
    MPI_Allreduce(MPI_IN_PLACE, &mine, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    return mine;
}

std::vector<std::uint64_t> MpiTransport::allToAll(const std::vector<std::uint64_t>& toEach)
{
    std::vector<std::uint64_t> fromEach(static_cast<std::size_t>(m_size));
    MPI_Alltoall(toEach.data(), 1, MPI_UINT64_T, fromEach.data(), 1, MPI_UINT64_T, MPI_COMM_WORLD);
    return fromEach;
}

void MpiTransport::exchange(const char* send, const std::vector<std::size_t>& sendCounts, char* receive,
                            const std::vector<std::size_t>& receiveCounts, std::size_t block)
{
    const auto ranks = static_cast<std::size_t>(m_size);
    std::vector<int> sendSizes(ranks), receiveSizes(ranks), places(ranks);
    for (std::size_t q = 0; q < ranks; ++q) {
        sendSizes[q] = static_cast<int>(sendCounts[q]);
        receiveSizes[q] = static_cast<int>(receiveCounts[q]);
        // Slot q of both buffers starts at q * block, so no count may exceed block.
        places[q] = static_cast<int>(q * block);
    }
    MPI_Alltoallv(send, sendSizes.data(), places.data(), MPI_BYTE, receive, receiveSizes.data(), places.data(),
                  MPI_BYTE, MPI_COMM_WORLD);
}

void MpiTransport::send(int to, std::string_view bytes)
{
    // Synchronous send: it returns only once the matching receive has started.
    MPI_Ssend(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, to, kSendTag, MPI_COMM_WORLD);
}

std::size_t MpiTransport::receive(int from, char* into, std::size_t most)
{
    MPI_Status status;
    // most is the room at into; the result is the byte count of the message actually received.
    MPI_Recv(into, static_cast<int>(most), MPI_BYTE, from, kSendTag, MPI_COMM_WORLD, &status);
    int got = 0;
    MPI_Get_count(&status, MPI_BYTE, &got);
    return static_cast<std::size_t>(got);
}

void MpiTransport::abort(int status)
{
    MPI_Abort(MPI_COMM_WORLD, status);
    // Reached only if MPI_Abort returns, so the function still never returns.
    std::_Exit(status);
}

}  // namespace tallyweave::cluster
