// tallyweave-count: counts repeated phrases over files from the command line, with the same
// engine and the same row order as the window.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/row_format.h"
#include "engine/counter.h"
#include "engine/lengths.h"
#include "engine/memory_budget.h"
#include "filelist/file_system.h"
#include "filelist/folder_walk.h"

namespace {

using namespace tallyweave;

constexpr const char* kUsage =
    "Usage: tallyweave-count [OPTIONS] PATH... | @LISTFILE\n"
    "Counts every phrase of the chosen lengths over all files and prints the phrases seen\n"
    "at least twice: ascending frequency, equal frequencies in phrase order.\n"
    "\n"
    "  --ext EXT        from folders take only the files matching *.EXT, in any case\n"
    "                   (default: every file; \"*\" also means every file)\n"
    "  --lengths TEXT   phrase lengths in words, \"2,3\" or \"2 3\" (default \"2,3\")\n"
    "  --min-count N    print only phrases counted at least N times (default 2)\n"
    "  --format F       tsv (default), csv or json\n"
    "  --threads N      worker threads (default: one per core)\n"
    "  --memory SIZE    memory the count may hold, such as 512M or 2G (default: half the\n"
    "                   memory available, within the limits set on the process)\n"
    "  --temp-dir DIR   where a tally larger than that is written out while counting\n"
    "                   (default: $TMPDIR, else /tmp)\n"
    "  --tally METHOD   how phrases are tallied in memory: tables (a hash table per\n"
    "                   length), sorted (one sort of the word positions for all lengths)\n"
    "                   or auto (default: sorted from three lengths on); same rows\n"
    "  --progress       show progress on stderr (default when stderr is a terminal)\n"
    "  --help           show this text\n"
    "\n"
    "@LISTFILE reads the paths to count from LISTFILE, one per line.\n"
    "A PATH (or line of LISTFILE) that is a folder stands for the files of its whole tree,\n"
    "found as the window's \"Add All Word File(s) In Folder\" finds them: breadth-first,\n"
    "each folder in the order the system lists it, without names starting with \"~\" and\n"
    "hidden files the owner may write. Any other PATH is counted as given.\n"
    "Files and folders that can't be read or are left out are named on stderr as\n"
    "\"path: reason\", control characters in the path written as \\n, \\t or \\xHH and a\n"
    "backslash as \\\\.\n"
    "Exit status: 0 done, 1 some files or folders could not be read or were left out, or\n"
    "a folder held no file, 2 wrong usage.\n";

int usageError(const std::string& message)
{
    std::cerr << "tallyweave-count: " << message << "\nTry 'tallyweave-count --help'.\n";
    return 2;
}

bool parseCount(const std::string& text, unsigned long long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// A path as one unambiguous piece of a "path: reason" line: a control character becomes
// \n, \t or \xHH, and a backslash \\.
std::string escaped(std::string_view path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 0xF];
        else
            out += c;
    }
    return out;
}

// Adds the paths of a list file, one a line; a line of only blanks names nothing. Returns why
// the file can't be read, or nothing.
std::optional<std::string> readListFile(const std::string& file, std::vector<std::string>& paths)
{
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos)
            paths.push_back(line);
    }
    return std::nullopt;
}

// Prints the failures of a folder walk and what it left out; the walk goes on after each.
class WalkReport final : public filelist::WalkObserver {
public:
    void failed(const filelist::WalkFailure& failure) override
    {
        std::cerr << "tallyweave-count: " << escaped(failure.description) << '\n';
        ++failures;
    }
    void leftOut(const filelist::LeftOut& item) override
    {
        std::cerr << escaped(item.path) << ": " << filelist::LeftOutDescription(item) << '\n';
        ++failures;
    }
    int failures = 0;
};

// The signal that asked the count to stop, 0 while none did.
volatile std::sig_atomic_t g_stopSignal = 0;

void stopOnSignal(int signal)
{
    g_stopSignal = signal;
}

class StderrProgress final : public engine::CountObserver {
public:
    explicit StderrProgress(bool show) : m_show(show) {}
    ~StderrProgress() override { finish(); }

    void progress(const engine::CountProgress& p) override
    {
        if (!m_show)
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool phaseChanged = p.phase != m_phase;
        m_phase = p.phase;
        if (!phaseChanged && p.filesDone != p.filesTotal && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        const double megabytes = static_cast<double>(p.bytesRead) / 1e6;
        switch (p.phase) {
        case engine::CountPhase::Reading:
            std::fprintf(stderr, "\rRead %zu of %zu files, %.1f MB%s\033[K", p.filesDone, p.filesTotal, megabytes,
                         p.spills ? (", tally written out " + std::to_string(p.spills) + " times").c_str() : "");
            break;
        case engine::CountPhase::Spilling:
            std::fprintf(stderr, "\rRead %zu of %zu files, %.1f MB, writing the tally out\033[K", p.filesDone,
                         p.filesTotal, megabytes);
            break;
        case engine::CountPhase::Merging:
            std::fprintf(stderr, "\rMerging %zu tally runs\033[K", p.spills);
            break;
        case engine::CountPhase::Ordering:
            std::fprintf(stderr, "\rOrdering the rows\033[K");
            break;
        }
        m_dirty = true;
    }

    bool cancelled() override { return g_stopSignal != 0; }

    void fileFailed(const engine::FileProblem& problem) override
    {
        finish();
        std::fprintf(stderr, "%s: %s\n", escaped(problem.path).c_str(), problem.reason.c_str());
    }

    void finish()
    {
        if (m_dirty)
            std::fputc('\n', stderr);
        m_dirty = false;
    }

private:
    bool m_show;
    bool m_dirty = false;
    engine::CountPhase m_phase = engine::CountPhase::Reading;
    std::chrono::steady_clock::time_point m_last{};
};

}  // namespace

int main(int argc, char** argv)
{
    std::string lengthsText = "2,3";
    unsigned long long minCount = 2;
    unsigned long long threads = 0;
    cli::Format format = cli::Format::Tsv;
    bool progress = ::isatty(STDERR_FILENO) != 0;
    std::uint64_t memory = 0;
    std::string tempDir;
    engine::TallyMethod method = engine::TallyMethod::Auto;
    std::string pattern = "*.*";
    std::vector<std::string> paths;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--ext") {
            if (!value(v) || v.empty())
                return usageError("--ext needs an extension, such as txt");
            pattern = "*." + v;
        } else if (arg == "--lengths") {
            if (!value(lengthsText))
                return usageError("--lengths needs a value");
        } else if (arg == "--min-count") {
            if (!value(v) || !parseCount(v, minCount) || minCount < 2)
                return usageError("--min-count needs a whole number of 2 or more");
        } else if (arg == "--threads") {
            if (!value(v) || !parseCount(v, threads) || threads < 1 || threads > 256)
                return usageError("--threads needs a whole number from 1 to 256");
        } else if (arg == "--memory") {
            const auto size = value(v) ? engine::parseMemorySize(v) : std::nullopt;
            if (!size)
                return usageError("--memory needs a size, such as 512M, 2G or a number of bytes");
            memory = *size;
        } else if (arg == "--temp-dir") {
            if (!value(tempDir) || tempDir.empty())
                return usageError("--temp-dir needs a folder");
        } else if (arg == "--tally") {
            if (!value(v) || (v != "auto" && v != "tables" && v != "sorted"))
                return usageError("--tally needs auto, tables or sorted");
            method = v == "tables" ? engine::TallyMethod::Tables
                     : v == "sorted" ? engine::TallyMethod::Sorted : engine::TallyMethod::Auto;
        } else if (arg == "--format") {
            if (!value(v))
                return usageError("--format needs tsv, csv or json");
            if (v == "tsv")
                format = cli::Format::Tsv;
            else if (v == "csv")
                format = cli::Format::Csv;
            else if (v == "json")
                format = cli::Format::Json;
            else
                return usageError("unknown format '" + v + "' (use tsv, csv or json)");
        } else if (arg == "--progress") {
            progress = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                paths.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else if (arg[0] == '@') {
            if (const auto why = readListFile(arg.substr(1), paths))
                return usageError("cannot read the list file '" + escaped(arg.substr(1)) + "': " + *why);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty())
        return usageError("no files given");

    std::vector<std::string> files;
    WalkReport walkReport;
    for (const std::string& path : paths) {
        if (!filelist::IsFolder(path)) {
            files.push_back(path);
            continue;
        }
        const std::size_t before = files.size();
        filelist::AddFolderTreeFiles(path, pattern, [&](const std::string& file) { files.push_back(file); },
                                     walkReport);
        if (files.size() == before) {
            std::cerr << escaped(path) << ": no files found\n";
            ++walkReport.failures;
        }
    }
    if (files.empty())
        return 1;

    const engine::LengthList lengths = engine::buildLengthList({}, lengthsText);
    for (const auto& problem : lengths.problems)
        std::cerr << "tallyweave-count: length '" << problem.entry << "': " << problem.description << '\n';
    if (lengths.lengths.empty())
        return usageError("no phrase length in '" + lengthsText + "'");

    engine::CountOptions options;
    options.lengths = lengths.lengths;
    options.threads = static_cast<unsigned>(threads);
    options.memoryBudget = memory;
    options.tempDir = tempDir;
    options.minCount = minCount;
    options.method = method;
    // A stopped count removes its temporary files before the program ends.
    struct sigaction stop {};
    stop.sa_handler = stopOnSignal;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    StderrProgress observer(progress);
    std::ios::sync_with_stdio(false);
    cli::RowWriter writer(std::cout, format);
    engine::CountResult result;
    try {
        result = engine::countPhrases(files, options, &observer, &writer);
    } catch (const std::bad_alloc&) {
        observer.finish();
        std::cerr << "tallyweave-count: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        observer.finish();
        std::cerr << "tallyweave-count: " << error.what() << '\n';
        return 1;
    }
    observer.finish();
    if (result.cancelled || g_stopSignal) {
        std::signal(g_stopSignal, SIG_DFL);
        std::raise(g_stopSignal);
        return 128 + g_stopSignal;
    }
    writer.finish();
    if (progress)
        std::fprintf(stderr, "%llu distinct phrases, tally written out %zu times (%.1f MB)\n",
                     static_cast<unsigned long long>(result.distinctPhrases), result.spills,
                     static_cast<double>(result.spilledBytes) / 1e6);
    std::cout.flush();
    if (!std::cout)
        return 1;
    return result.problems.empty() && walkReport.failures == 0 ? 0 : 1;
}
