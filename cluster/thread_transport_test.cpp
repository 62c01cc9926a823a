// The test transport is what the cluster count's tests stand on: its collective operations
// must give what MPI's give, and a job that goes wrong must end rather than hang.
#include "cluster/testing/thread_transport.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tallyweave::cluster::testing {
namespace {

TEST(ThreadTransport, GivesEveryRankWhatTheCollectiveOperationsPromise)
{
    constexpr int kRanks = 3;
    ThreadJob job(kRanks);
    std::vector<std::string> failures(kRanks);
    // Each rank writes only into its own slot of failures, so no two threads share a string; the
    // checks below read them after run() has waited for every rank.
    const JobOutcome outcome = job.run([&](Transport& transport) {
        const int me = transport.rank();
        std::string& failed = failures[static_cast<std::size_t>(me)];
        auto expect = [&](bool ok, const std::string& what) {
            if (!ok)
                failed += what + "; ";
        };
        // Each rank starts with bytes of its own, so only a broadcast that replaces them with rank
        // 0's passes.
        std::string bytes = me == 0 ? "from rank 0" : "rank " + std::to_string(me) + "'s own";
        transport.broadcast(bytes);
        expect(bytes == "from rank 0", "broadcast gave " + bytes);

        // Rank r gives r + 1 copies of its letter ("a", "bb", "ccc"), so rank 0's list also shows
        // the order the ranks arrive in.
        const std::vector<std::string> all = transport.gather(std::string(static_cast<std::size_t>(me) + 1, 'a' + me));
        expect(me == 0 ? all == std::vector<std::string>{"a", "bb", "ccc"} : all.empty(), "gather");

        // The values are 10, 7 and 4; the largest is rank 0's, and every rank must see it.
        expect(transport.largest(static_cast<std::uint64_t>(10 - 3 * me)) == 10, "largest");

        std::vector<std::uint64_t> toEach;
        for (int q = 0; q < kRanks; ++q)
            toEach.push_back(static_cast<std::uint64_t>(10 * me + q));
        const std::vector<std::uint64_t> fromEach = transport.allToAll(toEach);
        for (int r = 0; r < kRanks; ++r)
            expect(fromEach[static_cast<std::size_t>(r)] == static_cast<std::uint64_t>(10 * r + me), "allToAll");

        // Rank r sends r + q bytes of the letter of r to rank q, in blocks 8 bytes apart.
        constexpr std::size_t kBlock = 8;
        // Dashes fill both buffers, so any byte the exchange should not touch stays visible in
        // each block.
        std::vector<char> send(kRanks * kBlock, '-'), receive(kRanks * kBlock, '-');
        std::vector<std::size_t> sendCounts, receiveCounts;
        for (int q = 0; q < kRanks; ++q) {
            sendCounts.push_back(static_cast<std::size_t>(me + q));
            // What rank q sends this rank is q + me bytes, the same count as sendCounts gives on
            // the other side; rank 2, for one, sends rank 1 three 'c's.
            receiveCounts.push_back(static_cast<std::size_t>(q + me));
            std::fill_n(send.begin() + q * kBlock, me + q, static_cast<char>('a' + me));
        }
        transport.exchange(send.data(), sendCounts, receive.data(), receiveCounts, kBlock);
        for (int r = 0; r < kRanks; ++r) {
            // For rank 1, block 2 should read "ccc-----": three letters of rank 2, then the
            // untouched dashes.
            const std::string block(receive.data() + r * kBlock, kBlock);
            expect(block == std::string(static_cast<std::size_t>(r + me), static_cast<char>('a' + r)) +
                                std::string(kBlock - static_cast<std::size_t>(r + me), '-'),
                   "exchange block " + std::to_string(r) + ": " + block);
        }

        // Every other rank sends rank 0 two messages; rank 0 takes them rank by rank.
        if (me == 0) {
            for (int r = 1; r < kRanks; ++r) {
                char into[16];
                // The empty second message checks that a zero-byte send still arrives as a message
                // of its own, with length 0.
                for (const std::string& expected : {"first of " + std::to_string(r), std::string()}) {
                    const std::size_t got = transport.receive(r, into, sizeof into);
                    expect(std::string(into, got) == expected, "receive from " + std::to_string(r));
                }
            }
        } else {
            // Send returns only once rank 0 has received, so rank 2 waits here until rank 0 has
            // taken both of rank 1's messages.
            transport.send(0, "first of " + std::to_string(me));
            transport.send(0, "");
        }
        return me;
    });
    EXPECT_EQ(outcome.trouble, "");
    EXPECT_FALSE(outcome.aborted);
    EXPECT_EQ(outcome.status, 0);
    for (int r = 0; r < kRanks; ++r) {
        EXPECT_EQ(outcome.returned[static_cast<std::size_t>(r)], r);
        EXPECT_EQ(failures[static_cast<std::size_t>(r)], "") << "rank " << r;
    }
}

TEST(ThreadTransport, EndsAJobThatGoesWrongInsteadOfHanging)
{
    // Each case runs in a new three-rank job; trouble is matched as a prefix, so an empty one
    // accepts any text.
    struct Case {
        const char* name;
        std::function<int(Transport&)> part;
        bool aborted;
        int status;
        const char* trouble;  // the start of it
    };
    const Case cases[] = {
        {"a rank aborts while the others wait for it",
         [](Transport& t) {
             // Rank 1 ends the job before taking part, so rank 0's receive and rank 2's gather
             // would wait forever; they must unwind instead.
             if (t.rank() == 1)
                 t.abort(7);
             char into[4];
             if (t.rank() == 0)
                 t.receive(1, into, sizeof into);
             else
                 t.gather("");
             return 0;
         },
         true, 7, ""},
        {"ranks out of step",
         [](Transport& t) {
             std::string bytes;
             // Rank 0 makes a gather while the others broadcast, so the collectives are out of
             // step.
             if (t.rank() == 0)
                 t.gather(bytes);
             else
                 t.broadcast(bytes);
             return 0;
         },
         true, -1, "rank "},
        {"a message larger than the receiver takes",
         [](Transport& t) {
             char into[4];
             // "too long" is 8 bytes against rank 0's 4-byte buffer; rank 2 waits in largest,
             // which ends only when the job does.
             if (t.rank() == 0)
                 t.receive(1, into, sizeof into);
             else if (t.rank() == 1)
                 t.send(0, "too long");
             else
                 t.largest(1);
             return 0;
         },
         true, -1, "rank 1 sent 8 bytes where rank 0 takes 4"},
        {"an exception let out of a rank",
         [](Transport& t) -> int {
             // Ranks 0 and 1 wait in largest for rank 2, which throws instead; its message must
             // end up in trouble.
             if (t.rank() == 2)
                 throw std::runtime_error("oops");
             t.largest(1);
             return 0;
         },
         true, -1, "rank 2 let out: oops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadJob job(3);
        const JobOutcome outcome = job.run(c.part);
        EXPECT_EQ(outcome.aborted, c.aborted);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.trouble.rfind(c.trouble, 0), 0u) << outcome.trouble;
        for (const auto& returned : outcome.returned)
            EXPECT_FALSE(returned.has_value());
    }
}

TEST(ThreadTransport, BreaksALinkAtTheCallAsked)
{
    ThreadJob job(2);
    // Only rank 1's second call to largest fails; the first succeeds on both ranks.
    job.breakLink(1, Operation::largest, 2);
    std::vector<std::string> seen(2);
    const JobOutcome outcome = job.run([&](Transport& t) {
        for (int call = 1; call <= 3; ++call) {
            try {
                t.largest(1);
                seen[static_cast<std::size_t>(t.rank())] += "ok ";
            } catch (const std::runtime_error& error) {
                // JobEnded derives from std::runtime_error, so it is rethrown here; rank 0 then
                // unwinds when rank 1 aborts, rather than recording a broken link.
                if (dynamic_cast<const JobEnded*>(&error))
                    throw;
                seen[static_cast<std::size_t>(t.rank())] += std::string(error.what()) + " ";
                // Rank 0 waits in its second largest for rank 1, which never arrives there;
                // aborting with status 3 ends that wait.
                t.abort(3);
            }
        }
        return 0;
    });
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(seen[1], "ok " + std::string(kBrokenLink) + " ");
    // Rank 0's second call is ended under it by rank 1's abort, so it records only its first.
    EXPECT_EQ(seen[0], "ok ");
}

}  // namespace
}  // namespace tallyweave::cluster::testing
