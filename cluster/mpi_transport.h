// The transport of a job that mpirun or srun started: every process of MPI_COMM_WORLD is a
// rank. Its source is the only one of the program that speaks MPI.
#pragma once

#include "cluster/transport.h"

namespace tallyweave::cluster {

class MpiTransport final : public Transport {
public:
    // Starts MPI for this process; only the thread that made it may call it.
    MpiTransport(int& argc, char**& argv);
    // Ends MPI for this process.
    ~MpiTransport() override;
    MpiTransport(const MpiTransport&) = delete;
    MpiTransport& operator=(const MpiTransport&) = delete;

    int rank() const override { return m_rank; }
    int size() const override { return m_size; }
    int ranksOnThisMachine() override;
    void broadcast(std::string& bytes) override;
    std::vector<std::string> gather(const std::string& mine) override;
    std::uint64_t largest(std::uint64_t mine) override;
    std::vector<std::uint64_t> allToAll(const std::vector<std::uint64_t>& toEach) override;
    void exchange(const char* send, const std::vector<std::size_t>& sendCounts, char* receive,
                  const std::vector<std::size_t>& receiveCounts, std::size_t block) override;
    void send(int to, std::string_view bytes) override;
    std::size_t receive(int from, char* into, std::size_t most) override;
    // MPI_Abort: the runtime ends every process of the job.
    [[noreturn]] void abort(int status) override;

private:
    int m_rank = 0;
    int m_size = 1;
};

}  // namespace tallyweave::cluster
