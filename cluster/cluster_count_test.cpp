// The count of a cluster job, its ranks run as threads: the rows of one count whatever the
// ranks and folders, a job that fails anywhere ends every rank, and a job started again over
// its work folder counts only the shares that are missing, damaged or changed.
#include "cluster/cluster_count.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/share_manifest.h"
#include "cluster/share_plan.h"
#include "cluster/testing/thread_transport.h"
#include "engine/run_folder.h"
#include "engine/testing/temp_folder.h"
#include "filelist/escaped_path.h"

namespace tallyweave::cluster {
namespace {

using engine::testing::TempFolder;
using testing::JobOutcome;
using testing::Operation;
using testing::ThreadJob;
namespace fs = std::filesystem;

// The program name that starts every rank's message.
constexpr const char* kProgram = "tw-test";
// Differs from 0 and 1, the statuses a completed job returns here, so a failure is told apart from
// a count that had problems.
constexpr int kFailed = 3;

// A kept row that owns its phrase text, so rows can be compared after the sink's calls are over.
struct Row {
    std::string phrase;
    std::uint64_t count = 0;
    std::uint32_t words = 0;
    bool operator==(const Row&) const = default;
};

// Keeps every row in the order given, so rank 0's output can be compared with one count row for
// row.
class RowList final : public engine::RowSink {
public:
    void row(const engine::PhraseRow& row) override { rows.push_back({std::string(row.phrase), row.count, row.words}); }
    std::vector<Row> rows;
};

// A rank's program as the tests see it: what it says and gives is kept; a stop by signal 15
// can be made to come after its `stopAfter`th share.
class TestHost final : public RankHost {
public:
    explicit TestHost(std::string temporaryBase) : m_base(std::move(temporaryBase)) {}

    std::ostream& messages() override { return m_messages; }
    std::string privateFolder() override
    {
        // Each call makes a new folder under the base; its path is kept in `folder` so a test can
        // check that the folder is gone after a failure.
        m_folder = engine::RunFolder(m_base, "tallyweave-mpi-");
        folder = m_folder.path();
        return folder;
    }
    void removeTemporaryFiles() override
    {
        removedTemporaryFiles = true;
        m_folder.remove();
    }
    // Counts the calls: with stopAfter 1 the first call already answers 15. countRank asks once
    // after each share it counts, so the stop comes after that many counted shares.
    int stopSignal() override { return stopAfter > 0 && ++m_asked >= stopAfter ? 15 : 0; }
    engine::CountObserver& shareObserver() override { return m_observer; }
    void sharesCounted() override { ++sharesCountedCalls; }
    // Kept as "path: reason" text, the same form that referenceCount() builds.
    void problem(const engine::FileProblem& problem) override { problems.push_back(problem.path + ": " + problem.reason); }
    engine::RowSink& rows() override { return rowList; }
    void rowsDone() override { rowsAreDone = true; }

    std::string said() const { return m_messages.str(); }

    int stopAfter = 0;
    std::string folder;
    bool removedTemporaryFiles = false;
    int sharesCountedCalls = 0;
    std::vector<std::string> problems;
    RowList rowList;
    bool rowsAreDone = false;

private:
    std::string m_base;
    std::ostringstream m_messages;
    engine::CountObserver m_observer;
    engine::RunFolder m_folder;
    int m_asked = 0;
};

// The files of a corpus whose phrases repeat within and across files, with two paths that are
// not there among them.
struct Corpus {
    TempFolder temp;
    std::vector<std::string> files;
    std::string tempBase;  // where the ranks make their private folders

    Corpus()
    {
        // A fixed seed makes every Corpus the same, so a new Corpus in a later case has the same
        // files, the same shares and the same rows.
        std::mt19937 random(7);
        std::vector<std::string> words;
        for (int i = 0; i < 300; ++i)
            words.push_back("w" + std::to_string(i) + (i % 17 == 0 ? "\xC3\xA9" : ""));
        for (int f = 0; f < 30; ++f) {
            // Two absent paths go in before f4 and f19, so the list holds 32 paths.
            if (f == 4 || f == 19)
                files.push_back((temp.path() / ("missing-" + std::to_string(f) + ".txt")).string());
            std::string text;
            // Files 9, 19 and 29 are empty; the others get from 100 to 1599 lines.
            const int lines = f % 10 == 9 ? 0 : 100 + static_cast<int>(random() % 1500);
            for (int l = 0; l < lines; ++l) {
                for (int w = 0, n = 1 + static_cast<int>(random() % 12); w < n; ++w)
                    text += words[std::min(random() % 300, random() % 300)] + (w + 1 < n ? " " : "\n");
            }
            files.push_back(temp.write("f" + std::to_string(f) + ".txt", text));
        }
        // The ranks' private folders and the reference count's temporary files all go under tmp,
        // which the tests check is empty afterwards.
        tempBase = (temp.path() / "tmp").string();
        fs::create_directories(tempBase);
    }

    std::string workFolder() const { return (temp.path() / "work").string(); }
};

// Phrase lengths 2 and 3 on one thread; tests pass 1 MiB to give the count a small budget.
engine::CountOptions countOptions(std::uint64_t memory = 64u << 20)
{
    engine::CountOptions options;
    options.lengths = {2, 3};
    options.threads = 1;
    options.memoryBudget = memory;
    return options;
}

// What one count of the same files gives.
struct Reference {
    std::vector<Row> rows;
    std::vector<std::string> problems;
    std::uint64_t distinct = 0;
};

// The single count uses the same options with its temporary files under tempBase; its rows,
// problems and distinct count are what every cluster job must reproduce.
Reference referenceCount(const Corpus& corpus, const engine::CountOptions& options)
{
    engine::CountOptions single = options;
    single.tempDir = corpus.tempBase;
    RowList rows;
    const engine::CountResult result = engine::countPhrases(corpus.files, single, nullptr, &rows);
    Reference reference{rows.rows, {}, result.distinctPhrases};
    for (const engine::FileProblem& problem : result.problems)
        reference.problems.push_back(problem.path + ": " + problem.reason);
    return reference;
}

struct JobRun {
    JobOutcome outcome;
    std::vector<std::unique_ptr<TestHost>> hosts;
};

// Runs the job on `ranks` threads as the MPI program runs it on its ranks: rank 0's list goes
// to the others, then every rank counts its part, and a rank that fails ends the job.
JobRun runJob(int ranks, const ClusterJob& job, const Corpus& corpus,
              const std::function<void(ThreadJob&, std::vector<std::unique_ptr<TestHost>>&)>& prepare = {})
{
    JobRun run;
    for (int r = 0; r < ranks; ++r)
        run.hosts.push_back(std::make_unique<TestHost>(corpus.tempBase));
    // prepare runs before threads.run(), so broken links and stops are in place before any rank
    // starts.
    ThreadJob threads(ranks);
    if (prepare)
        prepare(threads, run.hosts);
    run.outcome = threads.run([&](Transport& transport) {
        TestHost& host = *run.hosts[static_cast<std::size_t>(transport.rank())];
        return runRank(transport, host, kProgram, kFailed, [&] {
            JobStart start = JobStart::count;
            ClusterJob mine = job;
            // Ranks other than 0 drop the list, so only shareJobStart() can give it to them.
            if (transport.rank() != 0)
                mine.files.clear();
            shareJobStart(transport, start, mine.files);
            // Rank 0 returns 1 when a file could not be read; every other rank returns 0.
            return countRank(transport, mine, host) ? 0 : 1;
        });
    });
    return run;
}

ClusterJob clusterJob(const Corpus& corpus, const engine::CountOptions& options, bool keepShares)
{
    // progress is on, so rank 0 says the distinct count and the summary line that the tests look
    // for.
    return ClusterJob{kProgram, corpus.files, options, keepShares ? corpus.workFolder() : "", true};
}

std::size_t filesEndingIn(const std::string& folder, const std::string& end)
{
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        n += entry.path().filename().string().ends_with(end);
    return n;
}

std::string summary(int ranks, std::size_t counted, std::size_t reused)
{
    // The fixed start of countRank's summary line; the megabytes that follow it vary and are not
    // matched.
    return std::to_string(ranks) + " ranks: " + std::to_string(counted) + " shares counted, " + std::to_string(reused) +
           " taken from the work folder; ";
}

// Checks that the job gave rank 0 the rows and problems of one count and said what it did:
// `counted` shares counted and `reused` taken from the work folder.
void expectOneCount(const JobRun& run, const Reference& reference, std::size_t counted, std::size_t reused)
{
    const int ranks = static_cast<int>(run.hosts.size());
    EXPECT_EQ(run.outcome.trouble, "");
    EXPECT_FALSE(run.outcome.aborted);
    // Rank 0 returns 1 because two paths of the corpus are missing, and the job's status is that
    // 1.
    EXPECT_EQ(run.outcome.status, 1) << "two files of the list are missing";
    for (int r = 0; r < ranks; ++r)
        EXPECT_EQ(run.outcome.returned[static_cast<std::size_t>(r)], r == 0 ? 1 : 0) << "rank " << r;
    const TestHost& root = *run.hosts[0];
    EXPECT_TRUE(root.rowsAreDone);
    EXPECT_EQ(root.rowList.rows.size(), reference.rows.size());
    EXPECT_TRUE(root.rowList.rows == reference.rows) << "the rows differ from those of one count";
    EXPECT_EQ(root.problems, reference.problems);
    EXPECT_NE(root.said().find(std::to_string(reference.distinct) + " distinct phrases\n"), std::string::npos)
        << root.said();
    EXPECT_NE(root.said().find(summary(ranks, counted, reused)), std::string::npos) << root.said();
    // Only rank 0 speaks and finishes rows.
    for (int r = 1; r < ranks; ++r) {
        EXPECT_EQ(run.hosts[static_cast<std::size_t>(r)]->said(), "") << "rank " << r;
        EXPECT_FALSE(run.hosts[static_cast<std::size_t>(r)]->rowsAreDone) << "rank " << r;
    }
    for (const auto& host : run.hosts) {
        // Each rank ends its share counting once and is never cleaned up as a failing rank.
        EXPECT_EQ(host->sharesCountedCalls, 1);
        EXPECT_FALSE(host->removedTemporaryFiles);
    }
}

TEST(ClusterCount, GivesTheRowsOfOneCountWhateverTheRanksAndFolders)
{
    struct Case {
        const char* name;
        int ranks;
        bool keepShares;
        std::uint64_t memory;
        std::uint64_t minCount;
    };
    const Case cases[] = {
        {"one rank keeping its shares", 1, true, 64u << 20, 2},
        {"one rank without a work folder", 1, false, 64u << 20, 2},
        {"two ranks", 2, false, 64u << 20, 2},
        {"two ranks keeping their shares", 2, true, 64u << 20, 2},
        {"three ranks, phrases counted thrice", 3, false, 64u << 20, 3},
        {"four ranks on a small budget: spills and many rounds", 4, true, 1u << 20, 2},
    };
    const Corpus corpus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one corpus, so the work folder is cleared first and each case starts
        // with no kept shares.
        fs::remove_all(corpus.workFolder());
        engine::CountOptions options = countOptions(c.memory);
        options.minCount = c.minCount;
        const Reference reference = referenceCount(corpus, options);
        // Makes sure the corpus gives enough rows for the comparison to mean something, even with
        // minCount 3.
        ASSERT_GT(reference.rows.size(), 1000u);
        JobRun run = runJob(c.ranks, clusterJob(corpus, options, c.keepShares), corpus);
        // With a fresh work folder, every share is counted and none is reused.
        expectOneCount(run, reference, shareCount(c.ranks, c.keepShares), 0);
        if (c.keepShares) {
            // One manifest per share marks each share complete.
            EXPECT_EQ(filesEndingIn(corpus.workFolder(), ".manifest"), shareCount(c.ranks, true));
        }
        // Clearing the hosts destroys their RunFolder members before the temporary base is checked
        // for leftovers.
        run.hosts.clear();
        EXPECT_TRUE(fs::is_empty(corpus.tempBase)) << "a private folder was left behind";
    }
}

// In place of a part that rank 1's second share would write, a folder that is not empty: the
// part cannot be written, as on a full disk or a folder that went away.
void blockSecondShareOfRankOne(const Corpus& corpus, const std::string& workFolder)
{
    // Rebuilds the cut that a 2-rank job with a work folder makes, and takes share 3 as rank 1's
    // second share.
    const std::vector<Share> shares = splitIntoShares(corpus.files, shareCount(2, true));
    const std::string stem = shareName(3, shares.size(), shareFingerprint(filesOf(corpus.files, shares[3]), {2, 3}));
    // A directory with a child, so that it is not empty, at the ".writing" path of partition 0 of
    // that share.
    fs::create_directories(fs::path(workFolder) / (stem + "-part-0-of-2.tally.writing") / "in-the-way");
}

TEST(ClusterCount, AFailedJobEndsEveryRankAndAJobStartedAgainCountsOnlyWhatIsMissing)
{
    struct Case {
        const char* name;
        // fail gets the threads, the hosts and the corpus before the run starts.
        std::function<void(ThreadJob&, std::vector<std::unique_ptr<TestHost>>&, const Corpus&)> fail;
        int failingRank;
        int status;
        std::string reason;  // after "rank R of 2: "; empty: the message is not checked here
        std::size_t completeAfter;  // shares complete in the work folder after the failure
    };
    const Case cases[] = {
        {"a part of rank 1's second share can't be written",
         [](ThreadJob&, auto&, const Corpus& corpus) {
             fs::create_directories(corpus.workFolder());
             blockSecondShareOfRankOne(corpus, corpus.workFolder());
         },
         1, kFailed, "", 5},
        {"a signal stops rank 1 after its first share",
         [](ThreadJob&, auto& hosts, const Corpus&) { hosts[1]->stopAfter = 1; }, 1, 128 + 15,
         "stopped by signal 15", 5},
        {"rank 1's link breaks once its shares are counted",
         [](ThreadJob& job, auto&, const Corpus&) { job.breakLink(1, Operation::gather); }, 1, kFailed,
         testing::kBrokenLink, 8},
        {"rank 0's link breaks while it takes rank 1's rows",
         [](ThreadJob& job, auto&, const Corpus&) { job.breakLink(0, Operation::receive); }, 0, kFailed,
         testing::kBrokenLink, 8},
    };
    const engine::CountOptions options = countOptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corpus corpus;
        const Reference reference = referenceCount(corpus, options);
        const ClusterJob job = clusterJob(corpus, options, true);
        {
            // The inner scope ends the failed run's hosts before the job is started again.
            const JobRun failed = runJob(2, job, corpus, [&](ThreadJob& threads, auto& hosts) { c.fail(threads, hosts, corpus); });
            EXPECT_EQ(failed.outcome.trouble, "");
            EXPECT_TRUE(failed.outcome.aborted);
            EXPECT_EQ(failed.outcome.status, c.status);
            // No rank returned a value: the abort ended every rank, not only the failing one.
            for (const auto& returned : failed.outcome.returned)
                EXPECT_FALSE(returned.has_value()) << "a rank went on after the job ended";
            const TestHost& failing = *failed.hosts[static_cast<std::size_t>(c.failingRank)];
            const std::string said = failing.said();
            const std::string start = std::string(kProgram) + ": rank " + std::to_string(c.failingRank) + " of 2: ";
            // rfind at position 0 checks that the message starts with the program and rank prefix.
            EXPECT_EQ(said.rfind(start, 0), 0u) << said;
            if (!c.reason.empty()) {
                EXPECT_EQ(said, start + c.reason + "\n");
            } else {
                // The blocked-write case does not fix the error's full text, only that it names a
                // .writing path that is a directory.
                EXPECT_NE(said.find(".tally.writing: Is a directory\n"), std::string::npos) << said;
            }
            EXPECT_TRUE(failing.removedTemporaryFiles);
            EXPECT_FALSE(fs::exists(failing.folder)) << "the failing rank left its private folder";
            // Rank 0 never finished its rows, whichever rank failed.
            EXPECT_FALSE(failed.hosts[0]->rowsAreDone);
            // For the two broken links every one of the 8 shares was complete before the break.
            EXPECT_EQ(filesEndingIn(corpus.workFolder(), ".manifest"), c.completeAfter);
        }
        // What stood in the way of a part goes, as a user would clear it.
        std::vector<fs::path> inTheWay;
        // In the blocked case, the folder put in the way is a directory; removing the directories
        // lets the rerun write that part.
        for (const auto& entry : fs::directory_iterator(corpus.workFolder()))
            if (entry.is_directory())
                inTheWay.push_back(entry.path());
        for (const fs::path& folder : inTheWay)
            fs::remove_all(folder);
        const JobRun again = runJob(2, job, corpus);
        // The rerun counts only what was not complete: of 8 shares, with 5 complete it counts 3
        // and takes 5.
        expectOneCount(again, reference, 8 - c.completeAfter, c.completeAfter);
        // No unfinished write is left in the work folder.
        EXPECT_EQ(filesEndingIn(corpus.workFolder(), ".writing"), 0u);
    }
}

TEST(ClusterCount, ADamagedOrChangedShareIsCountedAgain)
{
    struct Case {
        const char* name;
        std::function<void(const Corpus& corpus)> change;
    };
    const Case cases[] = {
        {"a byte of a part changed",
         [](const Corpus& corpus) {
             // Overwrites the byte at offset 60 of the first part of partition 1 found, then
             // stops.
             for (const auto& entry : fs::directory_iterator(corpus.workFolder()))
                 if (entry.path().string().ends_with("-part-1-of-2.tally")) {
                     std::fstream part(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
                     part.seekp(60);
                     part.put('X');
                     return;
                 }
         }},
        {"a file rewritten with its size and modification time put back",
         [](const Corpus& corpus) {
             // files[6] is f5, because the absent path put before f4 shifts the later files by
             // one; f5 has lines, so the change touches real text.
             const std::string& file = corpus.files[6];
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             std::string text;
             {
                 std::ifstream in(file, std::ios::binary);
                 text.assign(std::istreambuf_iterator<char>(in), {});
             }
             // Swapping one byte for another keeps the file's size.
             std::replace(text.begin(), text.end(), 'w', 'Q');
             std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
             // Puts back the access and modification times, so size and times look as they did
             // before.
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }},
    };
    const engine::CountOptions options = countOptions();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Corpus corpus;
        const ClusterJob job = clusterJob(corpus, options, true);
        // The first run counts all 8 shares.
        expectOneCount(runJob(2, job, corpus), referenceCount(corpus, options), 8, 0);
        c.change(corpus);
        // Only one share holds the change, so the rerun counts 1 and takes the other 7 from the
        // work folder.
        expectOneCount(runJob(2, job, corpus), referenceCount(corpus, options), 1, 7);
    }
}

TEST(ClusterCount, SharesOfAnotherCutAreNamedAndRemovedOnceTheRowsAreIn)
{
    const Corpus corpus;
    const engine::CountOptions options = countOptions();
    const ClusterJob job = clusterJob(corpus, options, true);
    expectOneCount(runJob(2, job, corpus), referenceCount(corpus, options), 8, 0);
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(corpus.workFolder()))
        if (entry.path().filename().string().starts_with("share-")) {
            bytes += fs::file_size(entry.path());
            ++files;
        }
    // 8 is shareCount(2, true), the 8 shares the first run counted.
    ASSERT_EQ(files, 8u * 3);  // a manifest and two parts a share
    char megabytes[32];
    // The same format as megabytes() in the count, so the expected message text matches.
    std::snprintf(megabytes, sizeof megabytes, "%.1f MB", static_cast<double>(bytes) / 1e6);

    const JobRun three = runJob(3, job, corpus);
    // Three ranks cut the list into 12 shares, none of which the 2-rank files can serve, so all
    // are counted and none reused.
    expectOneCount(three, referenceCount(corpus, options), 12, 0);
    // The first line rank 0 says names every file of the old cut and their size.
    EXPECT_EQ(three.hosts[0]->said().substr(0, three.hosts[0]->said().find('\n') + 1),
              std::string(kProgram) + ": " + filelist::escaped(corpus.workFolder()) + ": " + std::to_string(files) +
                  " files of shares this job cannot use (another list, other lengths or another number of ranks), " +
                  megabytes + ", removed when the job completes\n");
    EXPECT_EQ(filesEndingIn(corpus.workFolder(), ".manifest"), 12u);
    // No 2-partition part remains once the rows are in.
    EXPECT_EQ(filesEndingIn(corpus.workFolder(), "-of-2.tally"), 0u);
}

TEST(ClusterCount, ALinkBreakingAnywhereEndsEveryRank)
{
    struct Case {
        Operation operation;
        int rank;
        int nth;
    };
    // nth counts the calls of that operation on that rank: rank 1's second broadcast is the cut,
    // after the list.
    const Case cases[] = {
        {Operation::broadcast, 2, 1},  // the list
        {Operation::broadcast, 1, 2},  // the cut into shares
        {Operation::gather, 0, 1},     // the problems
        {Operation::allToAll, 2, 1},   // the sizes to exchange
        {Operation::largest, 1, 1},
        {Operation::exchange, 1, 2},
        {Operation::gather, 2, 2},  // the totals
        {Operation::send, 2, 1},    // the rows
        {Operation::receive, 0, 3},
    };
    const Corpus corpus;
    // With 3 ranks, 1 MiB gives chunks of 1 MiB / 12 = 87381 bytes, inside the clamp.
    const engine::CountOptions options = countOptions(1u << 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(testing::operationName(c.operation)) + " " + std::to_string(c.nth) + " of rank " +
                     std::to_string(c.rank));
        JobRun run = runJob(3, clusterJob(corpus, options, false), corpus, [&](ThreadJob& threads, auto&) {
            threads.breakLink(c.rank, c.operation, c.nth);
        });
        EXPECT_EQ(run.outcome.trouble, "");
        EXPECT_TRUE(run.outcome.aborted);
        EXPECT_EQ(run.outcome.status, kFailed);
        const TestHost& failing = *run.hosts[static_cast<std::size_t>(c.rank)];
        // Only the failing rank's message is checked, and it must be that one line.
        EXPECT_EQ(failing.said(), std::string(kProgram) + ": rank " + std::to_string(c.rank) + " of 3: " +
                                      testing::kBrokenLink + "\n");
        EXPECT_TRUE(failing.removedTemporaryFiles);
        EXPECT_FALSE(run.hosts[0]->rowsAreDone);
        run.hosts.clear();
        EXPECT_TRUE(fs::is_empty(corpus.tempBase)) << "a private folder was left behind";
    }
}

TEST(ClusterCount, RankZerosStartReachesEveryRank)
{
    // Names that a line-based format could not carry: empty, with a newline, and with a NUL
    // inside, built with an explicit length of 10 so that the NUL is kept.
    const std::vector<std::string> list = {"a.txt", "", "with\nline feed", std::string("nul\0inside", 10)};
    for (const JobStart start : {JobStart::count, JobStart::noFiles, JobStart::noLengths, JobStart::failed}) {
        SCOPED_TRACE(static_cast<int>(start));
        std::vector<std::vector<std::string>> got(3);
        std::vector<JobStart> starts(3, JobStart::count);
        ThreadJob job(3);
        const JobOutcome outcome = job.run([&](Transport& transport) {
            const auto r = static_cast<std::size_t>(transport.rank());
            if (r == 0) {
                // Only rank 0 holds values before the call.
                got[0] = list;
                starts[0] = start;
            }
            shareJobStart(transport, starts[r], got[r]);
            return 0;
        });
        EXPECT_EQ(outcome.trouble, "");
        for (std::size_t r = 0; r < 3; ++r) {
            // Every rank, rank 0 included, ends with rank 0's start and list.
            EXPECT_EQ(starts[r], start) << "rank " << r;
            EXPECT_EQ(got[r], list) << "rank " << r;
        }
    }
}

}  // namespace
}  // namespace tallyweave::cluster
