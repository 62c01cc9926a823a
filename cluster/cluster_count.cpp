/*
 * Runs one rank's part of a cluster count and packs the values the ranks pass to each other into
 * byte strings. shareJobStart() sends rank 0's start and list out. countRank() then plans the same
 * cut on every rank and counts or reuses the rank's shares. It gathers their problems on rank 0,
 * exchanges the partitions and merges this rank's partition into a row file, which it streams to
 * rank 0; rank 0 merges every rank's rows into the output. Every rank must make the same
 * broadcasts and gathers in the same order, and runRank() wraps a rank's part so that a failure
 * ends the whole job.
 */
#include "cluster/cluster_count.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>

#include "cluster/partition_exchange.h"
#include "cluster/row_stream.h"
#include "cluster/share_folder.h"
#include "cluster/share_plan.h"
#include "filelist/escaped_path.h"

namespace tallyweave::cluster {

namespace {

// Appends the value's 8 bytes in the machine's own byte order, which is why Unpacker reads them
// back only on a rank of the same machine kind.
void putU64(std::string& out, std::uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Length first, then the bytes, so a text may hold any byte, newlines and NUL included, and an
// empty text still takes its slot: "ab" packs as the length 2 followed by its two bytes.
void putText(std::string& out, std::string_view text)
{
    putU64(out, text.size());
    out.append(text);
}

// Reads what putU64() and putText() wrote, on a rank of the same machine kind.
class Unpacker {
public:
    explicit Unpacker(std::string_view bytes) : m_bytes(bytes) {}
    // Copies with memcpy because m_at need not be aligned for a uint64_t; values must be read in
    // the order they were put.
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
    // True once every packed byte is taken; an empty string is at its end at once, so a loop until
    // atEnd() reads nothing from it.
    bool atEnd() const { return m_at >= m_bytes.size(); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

// The cut of the list into shares, made once from rank 0's view of the file sizes.
std::vector<Share> planShares(Transport& transport, const std::vector<std::string>& files, std::size_t count)
{
    std::string cut;
    // Only rank 0 computes the cut, so every rank uses the same share ends even if file sizes look
    // different from other ranks. Only the ends are sent, as each share begins where the one
    // before ended.
    if (transport.rank() == 0)
        for (const Share& share : splitIntoShares(files, count))
            putU64(cut, share.end);
    transport.broadcast(cut);
    std::vector<Share> shares;
    Unpacker ends(cut);
    // Rebuilds the shares from their ends: ends 3, 7, 10 give [0,3), [3,7) and [7,10).
    for (std::size_t begin = 0; !ends.atEnd();) {
        shares.push_back({begin, ends.u64()});
        begin = shares.back().end;
    }
    return shares;
}

// Says a whole line in one output (RankHost::messages()).
void say(RankHost& host, const std::string& line)
{
    host.messages() << line;
}

std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Rank 0: the shares in the work folder this job cannot use (of other lists, lengths or
// numbers of ranks), named with their size now; they are removed once the job has its rows.
UnusableShares findUnusable(const ClusterJob& job, const std::vector<Share>& shares, RankHost& host)
{
    // The names this job would give its shares; unusableShares() is given them to tell the work
    // folder's other share files apart.
    std::vector<std::string> names;
    for (std::size_t s = 0; s < shares.size(); ++s)
        names.push_back(shareName(s, shares.size(), shareFingerprint(filesOf(job.files, shares[s]), job.options.lengths,
                                                                     readingKey(job.options))));
    UnusableShares unusable = unusableShares(job.workFolder, names);
    if (!unusable.files.empty())
        say(host, job.program + ": " + filelist::escaped(job.workFolder) + ": " + std::to_string(unusable.files.size()) +
                      " files of shares this job cannot use (another list, other lengths or another number of "
                      "ranks), " +
                      megabytes(unusable.bytes) + ", removed when the job completes\n");
    return unusable;
}

// What the ranks did, summed on rank 0.
struct Totals {
    std::uint64_t distinct = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t sent = 0;
    std::uint64_t counted = 0;
    std::uint64_t reused = 0;
};

Totals sumOnRankZero(Transport& transport, const Totals& mine)
{
    // The five totals are packed here and unpacked below in the same field order; a change to one
    // list must be made to the other.
    std::string packed;
    for (const std::uint64_t value : {mine.distinct, mine.bytesRead, mine.sent, mine.counted, mine.reused})
        putU64(packed, value);
    Totals sum;
    // Adds up each gathered rank's packed totals; countRank() uses the sum only on rank 0.
    for (const std::string& bytes : transport.gather(packed)) {
        Unpacker u(bytes);
        for (std::uint64_t* total : {&sum.distinct, &sum.bytesRead, &sum.sent, &sum.counted, &sum.reused})
            *total += u.u64();
    }
    return sum;
}

}  // namespace

void shareJobStart(Transport& transport, JobStart& start, std::vector<std::string>& files)
{
    // Rank 0 packs the start as the first value, then each file as a length and its bytes; the
    // other ranks start from an empty string that the broadcast fills.
    std::string list;
    if (transport.rank() == 0) {
        putU64(list, static_cast<std::uint64_t>(start));
        for (const std::string& file : files)
            putText(list, file);
    }
    transport.broadcast(list);
    // Rank 0 already holds both values, so only the other ranks decode.
    if (transport.rank() == 0)
        return;
    Unpacker unpack(list);
    start = static_cast<JobStart>(unpack.u64());
    // Each other rank's own list is dropped, so its files come only from rank 0, in rank 0's
    // order.
    files.clear();
    while (!unpack.atEnd())
        files.push_back(unpack.text());
}

bool countRank(Transport& transport, const ClusterJob& job, RankHost& host)
{
    const int rank = transport.rank();
    const int ranks = transport.size();
    const auto partitions = static_cast<unsigned>(ranks);
    // An empty work folder means shares go to the rank's private folder and are never looked up as
    // complete; shareCount() is given this choice as well.
    const bool keep = !job.workFolder.empty();
    const std::vector<int>& lengths = job.options.lengths;
    // Every rank joins the broadcast inside planShares() before any step done on rank 0 alone, so
    // the same cut is known everywhere from here on.
    const std::vector<Share> shares = planShares(transport, job.files, shareCount(ranks, keep));
    UnusableShares unusable;
    // Only rank 0 looks for shares of another cut, and it removes them only after the rows are
    // merged, near the end.
    if (rank == 0 && keep)
        unusable = findUnusable(job, shares, host);

    const std::string temporary = host.privateFolder();
    if (keep)
        std::filesystem::create_directories(job.workFolder);
    const ShareFolder folder(keep ? job.workFolder : temporary);
    // Every temporary file of the rank goes in its private folder.
    engine::CountOptions options = job.options;
    options.tempDir = temporary;

    // Count this rank's shares, or take those a job before completed.
    std::string problems;  // share, path, reason
    std::vector<std::vector<std::string>> partsFor(partitions);
    Totals mine;
    const std::string reading = readingKey(job.options);
    // Both fingerprints take the phrase lengths and the reading key as well as the files.
    const std::uint64_t wholeList = listFingerprint(job.files, lengths, reading);
    for (const std::size_t s : sharesOfRank(rank, ranks, shares.size())) {
        const auto files = filesOf(job.files, shares[s]);
        const std::uint64_t fingerprint = shareFingerprint(files, lengths, reading);
        std::optional<ShareTally> tally;
        // A share is taken from the work folder only when complete() finds it under this share
        // count, fingerprint and number of partitions; otherwise it is counted.
        if (keep)
            tally = folder.complete(s, shares.size(), fingerprint, partitions);
        if (tally) {
            ++mine.reused;
        } else {
            bool cancelled = false;
            tally = folder.count(s, shares.size(), fingerprint, wholeList, partitions, files, options,
                                 &host.shareObserver(), cancelled);
            // Checked after each counted share, not after a reused one; the throw reaches
            // runRank(), which turns it into a status of 128 plus the signal.
            if (cancelled || host.stopSignal())
                throw StoppedBySignal(host.stopSignal());
            ++mine.counted;
        }
        mine.bytesRead += tally->bytesRead;
        for (const engine::FileProblem& problem : tally->problems) {
            // Each problem is tagged with its share index, so rank 0 can put the problems of all
            // ranks back in list order.
            putU64(problems, s);
            putText(problems, problem.path);
            putText(problems, problem.reason);
        }
        // partsFor[q] collects, in this rank's share order, the part of partition q of each of its
        // shares; the exchange brings these to rank q.
        for (unsigned q = 0; q < partitions; ++q)
            partsFor[q].push_back(tally->parts[q]);
    }
    host.sharesCounted();

    // The problems, said once on rank 0 in list order (shares are runs of the list).
    std::size_t problemCount = 0;
    // Every rank joins the gather, but only rank 0 decodes and reports; problemCount stays 0
    // elsewhere, so the other ranks return true.
    if (const std::vector<std::string> all = transport.gather(problems); rank == 0) {
        std::vector<std::pair<std::uint64_t, engine::FileProblem>> found;
        for (const std::string& bytes : all)
            for (Unpacker u(bytes); !u.atEnd();) {
                const std::uint64_t share = u.u64();
                // Reads in the packed order: share, path, reason.
                std::string path = u.text();
                found.push_back({share, {std::move(path), u.text()}});
            }
        // Stable, so problems of one share keep the order they were found in while the shares are
        // sorted by index.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [share, problem] : found)
            host.problem(problem);
        problemCount = found.size();
    }

    // The exchange holds a send and a receive buffer of `chunk` bytes per rank.
    const std::size_t chunk =
        std::clamp<std::uint64_t>(job.options.memoryBudget / (4 * partitions), 64 << 10, 64 << 20);
    // For example a 64 MiB budget over 2 ranks gives 64 MiB / 8 = 8 MiB, and 1 MiB over 4 ranks
    // gives 64 KiB, the floor; two buffers per rank of budget/(4 × ranks) come to half the budget.
    const Exchanged exchanged = exchangePartitions(transport, partsFor, chunk, temporary);
    mine.sent = exchanged.sent;
    std::vector<std::vector<std::string>> tallies(partitions);
    // Only this rank's own slot is filled: after the exchange it holds every share's tally of the
    // partition numbered as this rank, the one partition it merges.
    tallies[static_cast<std::size_t>(rank)] = exchanged.files;

    const std::string ownRows = (std::filesystem::path(temporary) / "rows").string();
    RowFile rowFile(ownRows);
    // The merge writes this rank's rows to a file in its private folder, which is later sent to
    // rank 0 or, on rank 0, read back; finish() is called before anything reads it.
    mine.distinct = engine::mergeTallyFiles(tallies, options, nullptr, &rowFile).distinctPhrases;
    rowFile.finish();
    // Received files are no longer needed; a work folder's own parts stay for a later job.
    for (const std::string& file : exchanged.files)
        if (std::filesystem::path(file).parent_path() == std::filesystem::path(temporary))
            std::filesystem::remove(file);

    // Every rank joins this gather before rows move, so the totals are summed while all ranks are
    // still in step.
    const Totals total = sumOnRankZero(transport, mine);
    if (rank != 0) {
        // Every other rank sends its row file to rank 0 and is done; rank 0 alone merges.
        sendRows(transport, 0, ownRows);
        return true;
    }
    std::vector<std::unique_ptr<RowCursor>> cursors;
    // Rank 0's own rows come from its file, and those of ranks 1 to N-1 from the transport, one
    // cursor per rank.
    cursors.push_back(std::make_unique<FileRows>(ownRows));
    for (int r = 1; r < ranks; ++r)
        cursors.push_back(std::make_unique<RankRows>(transport, r));
    mergeRows(cursors, host.rows());
    host.rowsDone();
    // Shares of another cut go only now that the rows are in; a failure to remove one is ignored.
    for (const std::string& file : unusable.files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    if (job.progress) {
        char line[512];
        std::snprintf(line, sizeof line, "%llu distinct phrases\n", static_cast<unsigned long long>(total.distinct));
        say(host, line);
        // Exchanged bytes per byte read; with nothing read, 0 is shown rather than dividing by
        // zero.
        std::snprintf(line, sizeof line,
                      "%d ranks: %llu shares counted, %llu taken from the work folder; %.1f MB read, "
                      "%.1f MB exchanged (%.3f bytes per byte read)\n",
                      ranks, static_cast<unsigned long long>(total.counted),
                      static_cast<unsigned long long>(total.reused), static_cast<double>(total.bytesRead) / 1e6,
                      static_cast<double>(total.sent) / 1e6,
                      total.bytesRead ? static_cast<double>(total.sent) / static_cast<double>(total.bytesRead) : 0.0);
        say(host, line);
    }
    // False when any file of the list could not be read.
    return problemCount == 0;
}

int runRank(Transport& transport, RankHost& host, std::string_view program, int failedStatus,
            const std::function<int()>& part)
{
    // The status stays failedStatus unless a stop by signal sets it.
    std::string why;
    int status = failedStatus;
    try {
        return part();
    } catch (const JobEnded&) {
        throw;
    } catch (const StoppedBySignal& stop) {
        why = stop.what();
        status = 128 + stop.signal();
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    } catch (const std::exception& error) {
        why = error.what();
    }
    // A rank that can't go on must not leave the others waiting for it.
    say(host, std::string(program) + ": rank " + std::to_string(transport.rank()) + " of " +
                  std::to_string(transport.size()) + ": " + why + "\n");
    // Flushed and cleaned up before abort(), which ends the job and need not come back to do
    // either.
    host.messages().flush();
    host.removeTemporaryFiles();
    transport.abort(status);
    // Not reached: abort() ends the job. A transport whose abort() came back ends the rank here.
    std::_Exit(status);
}

}  // namespace tallyweave::cluster
