// The seam between a cluster count and the processes of its job: the few operations its ranks
// use to share the list, exchange their partitions and bring the rows to rank 0. Every rank
// makes the collective operations (all but send and receive) in the same order. The job's
// processes talk MPI (mpi_transport.h); tests run the ranks as threads of one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweave::cluster {

// Thrown by an operation of a rank whose job another rank ended (Transport::abort()), by a
// transport that ends a rank's work by unwinding it rather than by ending its process.
class JobEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transport {
public:
    virtual ~Transport() = default;

    virtual int rank() const = 0;
    virtual int size() const = 0;
    // The ranks of the job on this machine, which share its memory, this one among them.
    virtual int ranksOnThisMachine() = 0;

    // Rank 0's bytes, on every rank.
    virtual void broadcast(std::string& bytes) = 0;
    // Every rank's bytes on rank 0, in rank order; nothing on the others.
    virtual std::vector<std::string> gather(const std::string& mine) = 0;
    // The largest of the ranks' values, on every rank.
    virtual std::uint64_t largest(std::uint64_t mine) = 0;
    // Gives toEach[q] to rank q; returns at [r] what rank r gave this one.
    virtual std::vector<std::uint64_t> allToAll(const std::vector<std::uint64_t>& toEach) = 0;
    // One round of an exchange between all ranks: the first sendCounts[q] bytes of block q of
    // `send` go to rank q, and block r of `receive` takes the receiveCounts[r] bytes that rank r
    // sends this one (the caller knows how many). Blocks are `block` bytes apart.
    virtual void exchange(const char* send, const std::vector<std::size_t>& sendCounts, char* receive,
                          const std::vector<std::size_t>& receiveCounts, std::size_t block) = 0;

    // Sends the bytes to rank `to` and returns once that rank receives them, so that a sender
    // never runs ahead of its receiver.
    virtual void send(int to, std::string_view bytes) = 0;
    // Receives into `into` the next bytes that rank `from` sent this one, which are at most
    // `most`; returns how many.
    virtual std::size_t receive(int from, char* into, std::size_t most) = 0;

    // Ends the whole job with `status`: no rank is left waiting for this one.
    [[noreturn]] virtual void abort(int status) = 0;
};

}  // namespace tallyweave::cluster
