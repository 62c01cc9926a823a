/*
 * Manages the temporary files of a counting run. It makes the run folder when first needed, names
 * the files of spills, merges and repeated phrases, decides per spill whether runs are compressed,
 * and records each run's partition, length and follower files. mergeTasks() turns those records
 * into merge work, and open(), intermediate() and remove() serve the merger, reading a run
 * together with the files that follow it. Runs handed in through addGiven() are read but not
 * deleted.
 */
#include "engine/run_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <sys/statvfs.h>

#include "engine/file_reader.h"

namespace tallyweave::engine {

namespace {

// The token tally's runs of a spill are numbered from here, apart from the tables' runs.
constexpr std::size_t kTokenRunItems = 1000000;

}  // namespace

RunStore::RunStore(std::span<const std::string> paths, const CountOptions& options, const CountPlan& plan,
                   RunProgress& progress)
    : m_paths(paths), m_options(options), m_plan(plan), m_progress(progress), m_spilled(plan.threads),
      m_spilledPlain(plan.threads), m_runs(plan.partitions)
{
}

RunStore::~RunStore()
{
    // Errors from removal are dropped here.
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

const std::filesystem::path& RunStore::folder()
{
    // Made only on the first call, so a run that never spills creates no folder.
    if (m_folder.empty()) {
        m_base = temporaryBase(m_options.tempDir);
        m_runFolder = RunFolder(m_base, "tallyweave-");
        m_folder = m_runFolder.path();
    }
    return m_folder;
}

std::size_t RunStore::beginSpill(std::uint64_t tallyBytes)
{
    // The folder is made first so chooseCompression() can ask about the disk that holds it; the
    // returned spill number counts from 0.
    folder();
    chooseCompression(tallyBytes);
    m_progress.spilled();
    return m_spills++;
}

void RunStore::endSpill()
{
    // The on-disk total and the bytes read at this point are what the next chooseCompression()
    // judges from.
    m_spilledBytes = 0;
    for (const std::uint64_t bytes : m_spilled)
        m_spilledBytes += bytes;
    m_readAtSpill = m_progress.bytesRead();
}

// Decides, before a spill, whether its runs are compressed: only where the runs still to come
// would not fit uncompressed beside what the disk has free. What they take is judged from the
// bytes per byte of text of the runs so far (before the first spill, from the tally's size: a
// run has taken one to three times the memory its tally held), with room for the files the
// merge writes before it removes its inputs.
void RunStore::chooseCompression(std::uint64_t tallyBytes)
{
    switch (m_options.tuning.compressRuns) {
    case RunCompression::Never:
        return;
    case RunCompression::Always:
        m_compress = m_compressedAny = true;
        return;
    case RunCompression::Auto:
        break;
    }
    // Under Auto each spill decides afresh, while m_compressedAny stays true once any spill was
    // compressed.
    m_compress = false;
    if (m_textTotal == 0)
        m_textTotal = filesSize(m_paths);
    // Text not yet written out, the tally's in memory included.
    const std::uint64_t read = m_progress.bytesRead();
    const std::uint64_t left = m_textTotal > m_readAtSpill ? m_textTotal - m_readAtSpill : 0;
    // Before the first spill, with 100 MB read and a 50 MB tally, perByte is 3 * 50 / 100 = 1.5;
    // later it is plain bytes spilled per byte read at the last spill.
    const long double perByte =
        m_spills == 0 ? 3.0L * static_cast<long double>(tallyBytes) / static_cast<long double>(std::max<std::uint64_t>(1, read))
                      : static_cast<long double>(spilledPlain()) / static_cast<long double>(std::max<std::uint64_t>(1, m_readAtSpill));
    // 256u << 20 adds a fixed 256 MiB; with perByte 1.5 and 1 GB left, need is 1.5 * 1.5 * 1 GB
    // plus 256 MiB, about 2.5 GB.
    const long double need = 1.5L * perByte * static_cast<long double>(left) + static_cast<long double>(256u << 20);
    long double free = 0;
    // A seam can supply the free space; otherwise statvfs gives blocks available to unprivileged
    // users times the fragment size.
    if (m_options.seams.freeSpaceHook) {
        free = static_cast<long double>(m_options.seams.freeSpaceHook());
    } else if (struct statvfs disk {}; ::statvfs(folder().c_str(), &disk) == 0) {
        free = static_cast<long double>(disk.f_bavail) * static_cast<long double>(disk.f_frsize);
    } else {
        // When free space cannot be learned, the spill stays uncompressed.
        return;
    }
    if (need > free)
        m_compress = m_compressedAny = true;
}

std::string RunStore::path(const char* kind, std::size_t number, unsigned partition, std::size_t item)
{
    // Names are kind-number-item-p partition; with 4 threads, tableRunPath(2, 1, 3, 1) gives item
    // 3 * 4 + 1 = 13, so "run-2-13-p1.tally".
    return (folder() / (std::string(kind) + "-" + std::to_string(number) + "-" + std::to_string(item) + "-p" +
                        std::to_string(partition) + ".tally")).string();
}

std::string RunStore::tableRunPath(std::size_t spill, unsigned partition, std::size_t k, unsigned thread)
{
    return path("run", spill, partition, k * m_plan.threads + thread);
}

std::string RunStore::tokenRunPath(std::size_t spill, unsigned partition, unsigned thread, std::size_t k)
{
    // Token runs take items from kTokenRunItems upward, one per thread and length index; thread 2
    // with 3 lengths and k 1 gives 1000007.
    return path("run", spill, partition, kTokenRunItems + thread * m_plan.lengths.size() + k);
}

std::string RunStore::mergedPath(std::size_t round, unsigned partition, std::size_t task)
{
    return path("merged", round, partition, task);
}

std::string RunStore::repeatedPath(std::size_t index, unsigned partition, std::size_t task)
{
    return path("repeated", index, partition, task);
}

TallyHeader RunStore::header(unsigned partition) const
{
    TallyHeader header;
    // m_compress is read when the header is made, so each writer follows the choice of the spill
    // in which it was created.
    header.compression = m_compress ? TallyCompression::zstd : TallyCompression::none;
    for (const auto& [length, weight] : m_plan.lengths)
        header.lengths.emplace_back(static_cast<std::uint32_t>(length), weight);
    header.partition = partition;
    header.partitions = m_plan.partitions;
    return header;
}

std::unique_ptr<TallyWriter> RunStore::writer(std::string path, unsigned partition) const
{
    return std::make_unique<TallyWriter>(std::move(path), header(partition), m_plan.mergeBuffer);
}

void RunStore::written(unsigned thread, const TallyWriter& writer)
{
    // Each thread adds to its own slot; spilledPlain() sums the plain bytes for the next
    // compression estimate.
    m_spilled[thread] += std::filesystem::file_size(writer.path());
    m_spilledPlain[thread] += writer.plainBytes();
}

void RunStore::addRun(unsigned partition, const std::string& path, std::size_t k)
{
    m_runs[partition].push_back(path);
    // The length lets mergeTasks() group runs by length; a path added twice keeps the later k.
    m_runLength[path] = k;
}

void RunStore::follow(const std::string& first, const std::string& path)
{
    m_followers[first].push_back(path);
}

void RunStore::addGiven(std::vector<std::vector<std::string>> given)
{
    // Given runs replace any recorded ones and are remembered so remove() leaves them and open()
    // flags their readers.
    m_runs = std::move(given);
    for (const auto& files : m_runs)
        m_given.insert(files.begin(), files.end());
}

void RunStore::renameFullDisk(const TallyFileError& error) const
{
    // Only a full disk or exceeded quota is renamed, naming the chosen base folder when the file
    // lay in the run folder, else the file's own folder. Any other error is rethrown unchanged by
    // the bare throw, so this must be called from inside a catch handler.
    if (error.reason() == std::strerror(ENOSPC) || error.reason() == std::strerror(EDQUOT)) {
        const std::filesystem::path folder = std::filesystem::path(error.path()).parent_path();
        throw TallyFileError(m_folder.empty() || folder == m_folder ? m_base : folder.string(), error.reason());
    }
    throw;
}

std::vector<MergeTask> RunStore::mergeTasks(bool byLength)
{
    std::vector<MergeTask> tasks;
    for (unsigned q = 0; q < m_runs.size(); ++q) {
        std::map<std::size_t, std::vector<std::string>> groups;
        for (const std::string& path : m_runs[q]) {
            const auto length = m_runLength.find(path);
            // Without byLength, or for a run with no recorded length such as a given one, SIZE_MAX
            // puts it into one group, which std::map orders after every real length.
            groups[byLength && length != m_runLength.end() ? length->second : SIZE_MAX].push_back(path);
        }
        for (auto& [length, runs] : groups)
            tasks.push_back({q, std::move(runs)});
        // Clearing the records hands each run to a task only once.
        m_runs[q].clear();
    }
    m_runLength.clear();
    // The largest first, so that no thread is left with a large one while the others wait.
    for (MergeTask& task : tasks)
        for (const std::string& path : task.runs)
            task.bytes += filesSize(runFiles(path));
    // stable_sort keeps partition-then-length order among tasks of equal size.
    std::stable_sort(tasks.begin(), tasks.end(), [](const MergeTask& a, const MergeTask& b) { return a.bytes > b.bytes; });
    return tasks;
}

std::uint64_t RunStore::spilledPlain() const
{
    std::uint64_t plain = 0;
    for (const std::uint64_t bytes : m_spilledPlain)
        plain += bytes;
    return plain;
}

// The files of the run that starts with `path`: that one and those that follow it.
std::vector<std::string> RunStore::runFiles(const std::string& path) const
{
    std::vector<std::string> files{path};
    // Followers are read by the same reader through thenRead(), in the order follow() recorded
    // them.
    if (const auto followers = m_followers.find(path); followers != m_followers.end())
        files.insert(files.end(), followers->second.begin(), followers->second.end());
    return files;
}

std::vector<std::unique_ptr<TallyReader>> RunStore::open(const std::vector<std::string>& runs, unsigned partition) const
{
    std::vector<std::unique_ptr<TallyReader>> readers;
    for (const std::string& path : runs) {
        readers.push_back(std::make_unique<TallyReader>(path, partition, m_plan.partitions, m_plan.mergeBuffer,
                                                        m_given.contains(path)));
        const std::vector<std::string> files = runFiles(path);
        for (std::size_t f = 1; f < files.size(); ++f)
            readers.back()->thenRead(files[f]);
    }
    return readers;
}

std::unique_ptr<TallyWriter> RunStore::intermediate(std::size_t round, unsigned partition, std::size_t task)
{
    return writer(mergedPath(round, partition, task), partition);
}

void RunStore::remove(const std::vector<std::string>& runs) const
{
    // Given runs stay; for any other run each of its files is removed, and the throwing form of
    // std::filesystem::remove reports failures as filesystem_error.
    for (const std::string& path : runs)
        if (!m_given.contains(path))
            for (const std::string& file : runFiles(path))
                std::filesystem::remove(file);
}

}  // namespace tallyweave::engine
