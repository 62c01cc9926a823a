/*
 * Runs a job's ranks as threads of one process that all share one Shared state, guarded by a
 * single mutex and condition variable. Each rank numbers its collective operations. Ranks meet at
 * a map entry under that number until every rank has given its piece, and the last one to leave
 * erases the entry. Point-to-point messages go through a queue for each pair of ranks, with
 * counters so that send() returns only once its message is received. Ending the job, by abort,
 * timeout, mismatch, oversized message or escaped exception, wakes every waiter. run() joins the
 * threads and reports the first status.
 */
#include "cluster/testing/thread_transport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tallyweave::cluster::testing {

namespace {

// Longer than any operation of a test takes; a rank that waits this long waits forever.
constexpr std::chrono::seconds kLongestWait{120};

// These are the value's bytes in this machine's order. They are only read back by u64Of() in the
// same process, so order never matters.
std::string u64Bytes(std::uint64_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// This reads the first 8 bytes, as written by u64Bytes().
std::uint64_t u64Of(const std::string& bytes)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

}  // namespace

const char* operationName(Operation operation)
{
    switch (operation) {
    case Operation::broadcast: return "broadcast";
    case Operation::gather: return "gather";
    case Operation::largest: return "largest";
    case Operation::allToAll: return "allToAll";
    case Operation::exchange: return "exchange";
    case Operation::send: return "send";
    case Operation::receive: return "receive";
    }
    // This is reached only for a value outside the enumeration.
    return "?";
}

struct ThreadJob::Shared {
    // A collective operation the ranks meet at: what each gave, [rank][piece].
    struct Meeting {
        Operation operation;
        std::vector<std::vector<std::string>> given;
        // arrived counts the ranks that have given their pieces. left counts the ranks that have
        // taken the result. The entry is erased when left reaches ranks.
        int arrived = 0;
        int left = 0;
    };
    // Makes the nth call that rank makes of that operation throw kBrokenLink.
    struct Break {
        int rank;
        Operation operation;
        int nth;
    };

    explicit Shared(int ranks)
        : ranks(ranks), ranksOnThisMachine(ranks),
          queues(static_cast<std::size_t>(ranks), std::vector<std::deque<std::string>>(static_cast<std::size_t>(ranks))),
          sent(static_cast<std::size_t>(ranks), std::vector<std::uint64_t>(static_cast<std::size_t>(ranks), 0)),
          taken(sent)
    {
    }

    // Ends the job; the first to end it gives its status. Call with the mutex held.
    void end(int endStatus, const std::string& why)
    {
        // Only the first end sets status and trouble. Later calls still wake everyone, and an
        // empty reason leaves trouble as it was.
        if (!ended) {
            ended = true;
            status = endStatus;
            if (!why.empty())
                trouble = why;
        }
        changed.notify_all();
    }

    // Waits, with the mutex held by `lock`, until `ready`, or else the job ends (JobEnded): an
    // operation the others completed completes, as with MPI, even when the job ends just then.
    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& lock, int rank, Operation operation, Ready ready)
    {
        // The predicate form returns false only on timeout, which ends the job with status -1 and
        // a message naming the rank and operation.
        if (!changed.wait_for(lock, kLongestWait, [&] { return ended || ready(); }))
            end(-1, "rank " + std::to_string(rank) + " waited too long in " + operationName(operation));
        if (!ready())
            throw JobEnded("the job was ended");
    }

    const int ranks;
    // This can be changed by setRanksOnThisMachine() and defaults to all ranks.
    int ranksOnThisMachine;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    int status = 0;
    std::string trouble;
    // Every rank counts its own collectives, so the nth collective of each rank meets at the same
    // entry.
    std::map<std::uint64_t, Meeting> meetings;  // by the number of the collective operation
    std::vector<std::vector<std::deque<std::string>>> queues;  // [from][to]
    std::vector<std::vector<std::uint64_t>> sent;              // [from][to]: messages sent
    std::vector<std::vector<std::uint64_t>> taken;             // [from][to]: messages received
    std::vector<Break> breaks;
};

class ThreadJob::RankTransport final : public Transport {
public:
    RankTransport(Shared& shared, int rank) : m_shared(shared), m_rank(rank) {}

    int rank() const override { return m_rank; }
    int size() const override { return m_shared.ranks; }
    int ranksOnThisMachine() override { return m_shared.ranksOnThisMachine; }

    void broadcast(std::string& bytes) override
    {
        // Only rank 0 gives its bytes. Every rank, rank 0 included, takes them back from rank 0's
        // slot.
        const auto all = meet(Operation::broadcast, {m_rank == 0 ? bytes : std::string()});
        bytes = all[0][0];
    }

    std::vector<std::string> gather(const std::string& mine) override
    {
        const auto all = meet(Operation::gather, {mine});
        std::vector<std::string> out;
        // Only rank 0 gets the list, in rank order. Other ranks get an empty vector.
        if (m_rank == 0)
            for (const auto& given : all)
                out.push_back(given[0]);
        return out;
    }

    std::uint64_t largest(std::uint64_t mine) override
    {
        std::uint64_t most = 0;
        for (const auto& given : meet(Operation::largest, {u64Bytes(mine)}))
            most = std::max(most, u64Of(given[0]));
        return most;
    }

    std::vector<std::uint64_t> allToAll(const std::vector<std::uint64_t>& toEach) override
    {
        std::vector<std::string> pieces;
        for (const std::uint64_t value : toEach)
            pieces.push_back(u64Bytes(value));
        std::vector<std::uint64_t> fromEach;
        // Rank r's piece at index m_rank is what r sent to this rank. If r gave fewer pieces, at()
        // throws, and run() ends the job with that error.
        for (const auto& given : meet(Operation::allToAll, std::move(pieces)))
            fromEach.push_back(u64Of(given.at(static_cast<std::size_t>(m_rank))));
        return fromEach;
    }

    // Both buffers are laid out in slots of `block` bytes, one for each rank. Slot q of send goes
    // to rank q, and slot r of receive comes from rank r.
    void exchange(const char* send, const std::vector<std::size_t>& sendCounts, char* receive,
                  const std::vector<std::size_t>& receiveCounts, std::size_t block) override
    {
        std::vector<std::string> pieces;
        for (std::size_t q = 0; q < sendCounts.size(); ++q) {
            if (sendCounts[q] > block)
                outOfStep("sends more than a block");
            pieces.emplace_back(send + q * block, sendCounts[q]);
        }
        const auto all = meet(Operation::exchange, std::move(pieces));
        for (std::size_t r = 0; r < all.size(); ++r) {
            const std::string& piece = all[r].at(static_cast<std::size_t>(m_rank));
            // Each rank's count of what it receives must match what the sender sends, or the job
            // ends as out of step.
            if (piece.size() != receiveCounts[r])
                outOfStep("expects " + std::to_string(receiveCounts[r]) + " bytes from rank " + std::to_string(r) +
                          ", which sends " + std::to_string(piece.size()));
            std::memcpy(receive + r * block, piece.data(), piece.size());
        }
    }

    void send(int to, std::string_view bytes) override
    {
        // checkBreak() takes the mutex itself, so it runs before the lock here.
        checkBreak(Operation::send);
        std::unique_lock lock(m_shared.mutex);
        const auto from = static_cast<std::size_t>(m_rank);
        const auto rankTo = static_cast<std::size_t>(to);
        m_shared.queues[from][rankTo].emplace_back(bytes);
        // The ticket is this message's place among all messages from this rank to `to`. Waiting
        // until taken reaches it makes send() return only after the receiver has copied the
        // message.
        const std::uint64_t ticket = ++m_shared.sent[from][rankTo];
        m_shared.changed.notify_all();
        m_shared.waitFor(lock, m_rank, Operation::send, [&] { return m_shared.taken[from][rankTo] >= ticket; });
    }

    std::size_t receive(int from, char* into, std::size_t most) override
    {
        checkBreak(Operation::receive);
        std::unique_lock lock(m_shared.mutex);
        const auto rankFrom = static_cast<std::size_t>(from);
        const auto to = static_cast<std::size_t>(m_rank);
        auto& queue = m_shared.queues[rankFrom][to];
        m_shared.waitFor(lock, m_rank, Operation::receive, [&] { return !queue.empty(); });
        const std::string bytes = std::move(queue.front());
        queue.pop_front();
        // The message has already been popped when it turns out too big, and the job ends rather
        // than truncating it.
        if (bytes.size() > most) {
            m_shared.end(-1, "rank " + std::to_string(from) + " sent " + std::to_string(bytes.size()) +
                                 " bytes where rank " + std::to_string(m_rank) + " takes " + std::to_string(most));
            throw JobEnded("the job was ended");
        }
        std::memcpy(into, bytes.data(), bytes.size());
        // Counting the message taken releases the sender waiting on its ticket.
        ++m_shared.taken[rankFrom][to];
        m_shared.changed.notify_all();
        return bytes.size();
    }

    // An abort records the given status, unless the job has already ended, and leaves trouble
    // unchanged. The throw stops this rank's thread, which run() then treats as a normal end.
    void abort(int status) override
    {
        {
            const std::lock_guard lock(m_shared.mutex);
            m_shared.end(status, "");
        }
        throw JobEnded("rank " + std::to_string(m_rank) + " ended the job");
    }

private:
    void checkBreak(Operation operation)
    {
        // Calls are counted for each rank and operation, starting at 1, before the mutex is taken.
        const int calls = ++m_calls[operation];
        const std::lock_guard lock(m_shared.mutex);
        for (const Shared::Break& broken : m_shared.breaks)
            if (broken.rank == m_rank && broken.operation == operation && broken.nth == calls)
                throw std::runtime_error(kBrokenLink);
    }

    [[noreturn]] void outOfStep(const std::string& what)
    {
        const std::lock_guard lock(m_shared.mutex);
        m_shared.end(-1, "rank " + std::to_string(m_rank) + " " + what);
        throw JobEnded("the job was ended");
    }

    // Meets the other ranks at the next collective operation; returns what every rank gave.
    std::vector<std::vector<std::string>> meet(Operation operation, std::vector<std::string> given)
    {
        checkBreak(operation);
        std::unique_lock lock(m_shared.mutex);
        const std::uint64_t number = m_collectives++;
        Shared::Meeting& meeting = m_shared.meetings[number];
        // The first rank to arrive decides the operation and makes room for one piece from each
        // rank.
        if (meeting.arrived == 0) {
            meeting.operation = operation;
            meeting.given.resize(static_cast<std::size_t>(m_shared.ranks));
        } else if (meeting.operation != operation) {
            m_shared.end(-1, "rank " + std::to_string(m_rank) + " made " + operationName(operation) +
                                 " where the others made " + operationName(meeting.operation));
            throw JobEnded("the job was ended");
        }
        meeting.given[static_cast<std::size_t>(m_rank)] = std::move(given);
        ++meeting.arrived;
        m_shared.changed.notify_all();
        m_shared.waitFor(lock, m_rank, operation, [&] { return meeting.arrived == m_shared.ranks; });
        // The result is copied out because the last rank to leave erases the meeting.
        std::vector<std::vector<std::string>> all = meeting.given;
        if (++meeting.left == m_shared.ranks)
            m_shared.meetings.erase(number);
        return all;
    }

    Shared& m_shared;
    int m_rank;
    std::uint64_t m_collectives = 0;
    std::map<Operation, int> m_calls;
};

ThreadJob::ThreadJob(int ranks) : m_shared(std::make_unique<Shared>(ranks)) {}

ThreadJob::~ThreadJob() = default;

void ThreadJob::breakLink(int rank, Operation operation, int nth)
{
    // nth counts the rank's calls of that operation from 1, the way checkBreak() counts them.
    m_shared->breaks.push_back({rank, operation, nth});
}

void ThreadJob::setRanksOnThisMachine(int ranks)
{
    m_shared->ranksOnThisMachine = ranks;
}

JobOutcome ThreadJob::run(const std::function<int(Transport&)>& part)
{
    JobOutcome outcome;
    // A rank that ends by an exception leaves its slot empty.
    outcome.returned.resize(static_cast<std::size_t>(m_shared->ranks));
    std::vector<std::thread> threads;
    for (int r = 0; r < m_shared->ranks; ++r)
        threads.emplace_back([&, r] {
            RankTransport transport(*m_shared, r);
            try {
                outcome.returned[static_cast<std::size_t>(r)] = part(transport);
            } catch (const JobEnded&) {
            } catch (const std::exception& error) {
                const std::lock_guard lock(m_shared->mutex);
                m_shared->end(-1, "rank " + std::to_string(r) + " let out: " + error.what());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    outcome.aborted = m_shared->ended;
    // An ended job reports the first status given to end(). Otherwise it reports rank 0's return
    // value, or -1 when rank 0 returned none.
    outcome.status = m_shared->ended ? m_shared->status : outcome.returned[0].value_or(-1);
    outcome.trouble = m_shared->trouble;
    return outcome;
}

}  // namespace tallyweave::cluster::testing
