// Test support: a cluster job whose ranks are threads of this process, each with a Transport
// of its own. A rank's link to the others can be broken on purpose; a rank that ends the job
// (Transport::abort()) unwinds every other rank with JobEnded. Ranks that make different
// collective operations at once, or wait longer than a test should, end the job too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/transport.h"

namespace tallyweave::cluster::testing {

enum class Operation { broadcast, gather, largest, allToAll, exchange, send, receive };

const char* operationName(Operation operation);

// What the breaking of a link throws.
inline constexpr const char* kBrokenLink = "the link to the other ranks broke";

struct JobOutcome {
    bool aborted = false;  // a rank ended the job
    int status = 0;        // the status it ended the job with; else rank 0's
    // [rank]: what the rank's part returned; nothing when the job was ended under it.
    std::vector<std::optional<int>> returned;
    // What went wrong with the job itself (ranks out of step, a wait too long, an exception a
    // part let out); empty when nothing did.
    std::string trouble;
};

class ThreadJob {
public:
    explicit ThreadJob(int ranks);
    ~ThreadJob();
    ThreadJob(const ThreadJob&) = delete;
    ThreadJob& operator=(const ThreadJob&) = delete;

    // The call number `nth` (from 1) of `operation` on `rank` throws std::runtime_error
    // (kBrokenLink) instead of reaching the other ranks.
    void breakLink(int rank, Operation operation, int nth = 1);
    // Every rank says the machine holds this many ranks (by default all of them).
    void setRanksOnThisMachine(int ranks);

    // Runs part(transport) of every rank on a thread of its own and waits for all of them; once.
    JobOutcome run(const std::function<int(Transport&)>& part);

private:
    struct Shared;
    class RankTransport;
    std::unique_ptr<Shared> m_shared;
};

}  // namespace tallyweave::cluster::testing
