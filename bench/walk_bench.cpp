// How long the folder command takes over a tree of 100,000 files, beside two plain walks
// of the same tree: std::filesystem::recursive_directory_iterator and `find -type f`.
// Every figure is the median of several warm runs; the ratios are what to compare.
//
// Usage: tallyweave_walk_bench [--runs N] [FOLDER]
// Without FOLDER a tree of 1,000 folders holding 100 files each is built in a temporary
// folder and removed at the end; with FOLDER that tree is walked instead.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/walk_tree.h"
#include "filelist/folder_walk.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tallyweave::bench::kFilesPerFolder;
using tallyweave::bench::kSubFolders;
using tallyweave::bench::kTopFolders;

// Holds the median time of one kind of walk and how many files its last timed run counted.
struct Timing {
    double medianMs = 0;
    std::size_t files = 0;
};

// Runs walk once untimed, then runs more times, and returns the median time with the file count of
// the last timed run. walkBenchArguments keeps runs at 1 or more, so ms is never empty. With runs
// 5 the sorted times are read at index 2, the third. With runs 4, index 2 is the higher of the two
// middle times.
Timing measure(int runs, const std::function<std::size_t()>& walk)
{
    walk();  // warms the system's caches, so every run below starts alike
    std::vector<double> ms;
    std::size_t files = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        files = walk();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], files};
}

// Counts each yield call and writes each walk failure to stderr with its step and description.
class CountingObserver final : public tallyweave::filelist::WalkObserver {
public:
    void yield() override { ++yields; }
    void failed(const tallyweave::filelist::WalkFailure& failure) override
    {
        std::fprintf(stderr, "walk failure at step %d: %s\n", failure.step, failure.description.c_str());
    }
    std::size_t yields = 0;
};

std::size_t folderCommand(const std::string& root, const char* pattern)
{
    CountingObserver observer;
    std::size_t files = 0;
    // Files are counted through the callback. The observer's yield count dies with this call, so
    // timed runs report files only.
    tallyweave::filelist::AddFolderTreeFiles(root, pattern, [&](const std::string&) { ++files; }, observer);
    return files;
}

std::size_t recursiveIterator(const std::string& root)
{
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            ++files;
    return files;
}

std::size_t findCommand(const std::string& root)
{
    // The root is put in single quotes so the shell takes it as one word. wc -l prints one number,
    // the count of lines that find wrote.
    const std::string command = "find '" + root + "' -type f | wc -l";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A pipe that cannot be opened, or output that cannot be read as a number, gives 0 files.
    if (pipe == nullptr)
        return 0;
    unsigned long files = 0;
    if (std::fscanf(pipe, "%lu", &files) != 1)
        files = 0;
    ::pclose(pipe);
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto arguments = tallyweave::bench::walkBenchArguments(argc, argv);
    const int runs = arguments.runs;
    std::string folder = arguments.folder;

    fs::path made;
    if (folder.empty()) {
        // The process id in the name keeps two runs at the same time from sharing a tree.
        made = fs::temp_directory_path() / ("tallyweave-walk-bench-" + std::to_string(::getpid()));
        const auto start = Clock::now();
        tallyweave::bench::buildWalkTree(made);
        // With 20 top folders, 50 sub folders each and 100 files each, this prints 100,000 files
        // in 1,020 folders: 1,000 chapter folders plus 20 part folders.
        std::printf("built %d files in %d folders in %.1f s\n", kTopFolders * kSubFolders * kFilesPerFolder,
                    kTopFolders * kSubFolders + kTopFolders,
                    std::chrono::duration<double>(Clock::now() - start).count());
        folder = made.string();
    }

    const Timing iterator = measure(runs, [&] { return recursiveIterator(folder); });
    const Timing find = measure(runs, [&] { return findCommand(folder); });
    const Timing every = measure(runs, [&] { return folderCommand(folder, "*.*"); });
    const Timing txt = measure(runs, [&] { return folderCommand(folder, "*.txt"); });
    // One more untimed walk, with its own observer, to count yield calls. Each timed walk's
    // observer ends with its call.
    CountingObserver yields;
    tallyweave::filelist::AddFolderTreeFiles(folder, "*.*", [](const std::string&) {}, yields);

    std::printf("median of %d warm runs\n", runs);
    std::printf("%-44s %9s %9s %14s %12s\n", "walk", "files", "ms", "x iterator", "x find");
    // Each time is divided by both baselines, so a baseline row shows 1.00 in its own column.
    const auto row = [&](const char* name, const Timing& t) {
        std::printf("%-44s %9zu %9.1f %14.2f %12.2f\n", name, t.files, t.medianMs, t.medianMs / iterator.medianMs,
                    t.medianMs / find.medianMs);
    };
    row("baseline: recursive_directory_iterator", iterator);
    row("baseline: find -type f | wc -l", find);
    row("AddFolderTreeFiles \"*.*\"", every);
    row("AddFolderTreeFiles \"*.txt\"", txt);
    // Taking at least 1 keeps the division finite when nothing yields. For example, 40 ms over
    // 100,000 calls prints 400 ns per call.
    std::printf("yield calls in one \"*.*\" walk: %zu (%.0f ns of walk per call)\n", yields.yields,
                every.medianMs * 1e6 / static_cast<double>(std::max<std::size_t>(yields.yields, 1)));

    // Only a tree built by this run is removed. A FOLDER given on the command line is left as it
    // was.
    if (!made.empty())
        fs::remove_all(made);
    return 0;
}
