/*
 * Turns a command line into a phrase count. parseArguments fills CountArguments from options,
 * @LISTFILE lines and plain paths. expandPaths and parseLengths then turn folders into files and
 * length text into numbers, and countOptions copies the settings into the engine's CountOptions.
 * countAndPrint runs the count, with StderrProgress drawing one redrawn status line on stderr and
 * RowWriter writing the rows. stopOnSignals makes SIGINT, SIGTERM and SIGHUP only record the
 * signal; the count checks stopSignal afterwards, and endBySignal deletes any file named through
 * removeWhenStopped before ending the process by that same signal.
 */
#include "cli/count_command.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "engine/lengths.h"
#include "engine/memory_budget.h"
#include "engine/run_folder.h"
#include "engine/word_rules.h"
#include "filelist/escaped_path.h"
#include "filelist/file_system.h"
#include "filelist/folder_walk.h"

namespace tallyweave::cli {

namespace {

// Printed by --help for every variant, followed by kSharesHelp or kWorkDirHelp depending on
// ExtraOptions, then kPathsHelp.
constexpr const char* kCommonHelp =
    "Counts every phrase of the chosen lengths over all files and prints the phrases seen\n"
    "at least twice: ascending frequency, equal frequencies in phrase order.\n"
    "\n"
    "  --ext EXT        from folders take only the files matching *.EXT, in any case\n"
    "                   (default: every file; \"*\" also means every file)\n"
    "  --lengths TEXT   phrase lengths in words, \"2,3\" or \"2 3\" (default \"2,3\")\n"
    "  --min-count N    print only phrases counted at least N times (default 2)\n"
    "  --format F       tsv (default), csv or json\n"
    "  --threads N      worker threads (default: one per core)\n"
    "  --memory SIZE    memory the count may hold, such as 512M or 2G, at least 9M\n"
    "                   (default: half the memory available, within the limits set on\n"
    "                   the process)\n"
    "  --temp-dir DIR   where a tally larger than that is written out while counting\n"
    "                   (default: $TMPDIR, else /tmp)\n"
    "  --tally METHOD   how phrases are tallied in memory: tables (a hash table per\n"
    "                   length), sorted (one sort of the word positions for all lengths)\n"
    "                   or auto (default: sorted from three lengths on); same rows\n"
    "  --progress       show progress on stderr (default when stderr is a terminal)\n"
    "  --stop-at-punctuation\n"
    "                   a word ending in . ! ? ; : or \u2026 (before closing quotes and\n"
    "                   brackets) ends every phrase it is in\n"
    "  --stop-words FILE  leave out every phrase with a word of FILE (UTF-8, one word a\n"
    "                   line, # starts a comment); no phrase is formed across such a word\n"
    "  --html-text      read HTML files (.htm, .html, .xhtml, .shtml, or starting with\n"
    "                   <!doctype html or <html) as the text a browser shows\n";

// Describes the options parseArguments accepts only when extra is ExtraOptions::Shares.
constexpr const char* kSharesHelp =
    "  --tally-out DIR  count, but write the tally into DIR as tally files instead of\n"
    "                   printing rows (for a merge later)\n"
    "  --part I/N       with --tally-out: count only share I (from 0) of N shares of the\n"
    "                   files, split by size in list order (default 0/1)\n"
    "  --merge          the PATHs are folders of tally files written by --tally-out for\n"
    "                   every share of one corpus: print the rows of the whole corpus\n";

// Describes the options parseArguments accepts only when extra is ExtraOptions::WorkDir.
constexpr const char* kWorkDirHelp =
    "  --work-dir DIR   keep each finished share's tally in DIR (on storage every rank can\n"
    "                   reach), so that the same job started again after a failure counts\n"
    "                   only the shares that are missing\n"
    "  --output FILE    write the rows to FILE instead of standard output (which mpirun\n"
    "                   forwards through itself, slowly for large outputs)\n";

constexpr const char* kPathsHelp =
    "  --help           show this text\n"
    "\n"
    "@LISTFILE reads the paths to count from LISTFILE, one per line.\n"
    "A PATH (or line of LISTFILE) that is a folder stands for the files of its whole tree,\n"
    "found as the window's \"Add All Word File(s) In Folder\" finds them: breadth-first,\n"
    "each folder in the order the system lists it, without names starting with \"~\" and\n"
    "hidden files the owner may write. Any other PATH is counted as given.\n"
    "Files and folders that can't be read or are left out are named on stderr as\n"
    "\"path: reason\", control characters in the path written as \\n, \\t or \\xHH, a C1\n"
    "control character (U+0080..U+009F) as \\u0080..\\u009F (\\x80..\\x9F for such a byte\n"
    "that is not UTF-8), and a backslash as \\\\.\n"
    "Exit status: 0 done; 1 done, but some files or folders could not be read or were\n"
    "left out, or a folder held no file (the rows of the rest are complete); 2 wrong\n"
    "usage; 3 the run failed (a full disk, out of memory, a damaged or refused tally):\n"
    "what was printed is not the complete table; 128+N ended by signal N.\n";

// Accepts only a non-empty run of decimal digits, so a sign, blank or "0x" prefix that strtoull
// alone would take is refused: "007" gives 7, while "12a" and "-1" give false. A number past the
// unsigned long long range sets ERANGE and also gives false.
bool parseCount(const std::string& text, unsigned long long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno only on failure, so it is cleared first to tell a real overflow from an
    // earlier leftover value.
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// Adds the paths of a list file, one a line; a line of only blanks names nothing. Returns why
// the file can't be read, or nothing.
std::optional<std::string> readListFile(const std::string& file, std::vector<std::string>& paths)
{
    std::string text;
    // O_CLOEXEC keeps the descriptor from leaking into any program this process executes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    // The file is read in 64 KiB pieces into one string, and split into lines only after the whole
    // file is in memory.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The handlers from stopOnSignals have no SA_RESTART flag, so a signal can interrupt read;
        // the read is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // errno is saved before close, which may overwrite it.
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
        // Drops the carriage return of CRLF list files; every other character, including leading
        // and trailing blanks, stays in the path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only lines made wholly of spaces and tabs are skipped. A kept line is used as a literal
        // path, so "@" or "-" at its start has no special meaning here.
        if (line.find_first_not_of(" \t") != std::string::npos)
            paths.push_back(line);
    }
    return std::nullopt;
}

// Prints the failures of a folder walk and what it left out; the walk goes on after each.
class WalkReport final : public filelist::WalkObserver {
public:
    // Only a view of the program name is kept, so the caller's string must outlive the report.
    WalkReport(std::string_view program, std::ostream& err) : m_program(program), m_err(err) {}
    void failed(const filelist::WalkFailure& failure) override
    {
        m_err << m_program << ": " << filelist::escaped(failure.description) << '\n';
        // Each failure is counted so that expandPaths can fold it into the exit status.
        ++failures;
    }
    void leftOut(const filelist::LeftOut& item) override
    {
        m_err << filelist::escaped(item.path) << ": " << filelist::LeftOutDescription(item) << '\n';
        ++failures;
    }
    // Number of failures and left-out items reported so far, plus any empty folders expandPaths
    // adds.
    int failures = 0;

private:
    std::string_view m_program;
    std::ostream& m_err;
};

// The signal that asked the count to stop, 0 while none did.
volatile std::sig_atomic_t g_stopSignal = 0;
// Path that endBySignal unlinks before the process ends; empty means nothing is removed.
std::string g_removeWhenStopped;

// The handler only stores the signal number. Cleanup and the actual exit happen later in
// endBySignal, outside handler context.
void stopOnSignal(int signal)
{
    g_stopSignal = signal;
}

}  // namespace

// Returns kExitUsage, so callers can hand the result straight back as parseArguments' exit status.
int usageError(std::string_view program, const std::string& message, std::ostream& err)
{
    err << program << ": " << message << "\nTry '" << program << " --help'.\n";
    return kExitUsage;
}

// Returns nothing when the run should go on, 0 after printing help, and kExitUsage after the first
// bad argument. A repeated option keeps its last value. Progress starts from whether stderr is a
// terminal, and --progress can only turn it on.
std::optional<int> parseArguments(int argc, char** argv, std::string_view program, ExtraOptions extra,
                                  CountArguments& arguments, std::ostream& out, std::ostream& err)
{
    CountArguments& a = arguments;
    a.progress = ::isatty(STDERR_FILENO) != 0;
    bool partGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value by advancing i, even when that argument
        // starts with "-". It fails only when the option is the last argument.
        auto value = [&](std::string& to) {
            if (i + 1 >= argc)
                return false;
            to = argv[++i];
            return true;
        };
        const bool shares = extra == ExtraOptions::Shares;
        std::string v;
        unsigned long long number = 0;
        if (arg == "--help" || arg == "-h") {
            out << "Usage: " << program << " [OPTIONS] PATH... | @LISTFILE\n" << kCommonHelp
                << (shares ? kSharesHelp : kWorkDirHelp) << kPathsHelp;
            return 0;
        } else if (arg == "--ext") {
            if (!value(v) || v.empty())
                return usageError(program, "--ext needs an extension, such as txt", err);
            // "--ext txt" becomes the pattern "*.txt".
            a.pattern = "*." + v;
        } else if (arg == "--lengths") {
            if (!value(a.lengthsText))
                return usageError(program, "--lengths needs a value", err);
        } else if (arg == "--min-count") {
            if (!value(v) || !parseCount(v, number) || number < 2)
                return usageError(program, "--min-count needs a whole number of 2 or more", err);
            a.minCount = number;
        } else if (arg == "--threads") {
            if (!value(v) || !parseCount(v, number) || number < 1 || number > 256)
                return usageError(program, "--threads needs a whole number from 1 to 256", err);
            a.threads = static_cast<unsigned>(number);
        } else if (arg == "--memory") {
            const auto size = value(v) ? engine::parseMemorySize(v) : std::nullopt;
            if (!size)
                return usageError(program, "--memory needs a size, such as 512M, 2G or a number of bytes", err);
            a.memory = *size;
            // A budget below the engine minimum is raised to that minimum with a warning instead
            // of being refused; the shift by 20 shows the minimum in MiB.
            if (a.memory < engine::kSmallestMemoryBudget) {
                err << program << ": --memory " << v << " is less than the smallest budget, "
                    << (engine::kSmallestMemoryBudget >> 20) << " MiB, which is used instead\n";
                a.memory = engine::kSmallestMemoryBudget;
            }
        } else if (arg == "--temp-dir") {
            if (!value(a.tempDir) || a.tempDir.empty())
                return usageError(program, "--temp-dir needs a folder", err);
        } else if (arg == "--tally") {
            if (!value(v) || (v != "auto" && v != "tables" && v != "sorted"))
                return usageError(program, "--tally needs auto, tables or sorted", err);
            a.method = v == "tables" ? engine::TallyMethod::Tables
                       : v == "sorted" ? engine::TallyMethod::Sorted : engine::TallyMethod::Auto;
        } else if (arg == "--format") {
            if (!value(v))
                return usageError(program, "--format needs tsv, csv or json", err);
            if (v == "tsv")
                a.format = Format::Tsv;
            else if (v == "csv")
                a.format = Format::Csv;
            else if (v == "json")
                a.format = Format::Json;
            else
                return usageError(program, "unknown format '" + v + "' (use tsv, csv or json)", err);
        } else if (arg == "--progress") {
            a.progress = true;
        } else if (arg == "--stop-at-punctuation") {
            a.stopAtPunctuation = true;
        } else if (arg == "--stop-words") {
            if (!value(v) || v.empty())
                return usageError(program, "--stop-words needs a file", err);
            std::string why;
            auto words = engine::readStopWords(v, why);
            if (!words)
                return usageError(program, "cannot read the stop word list '" + filelist::escaped(v) + "': " + why, err);
            a.stopWords = std::move(*words);
            a.stopWordsGiven = true;
        } else if (arg == "--html-text") {
            a.htmlAsText = true;
        } else if (shares && arg == "--tally-out") {
            if (!value(a.tallyOut) || a.tallyOut.empty())
                return usageError(program, "--tally-out needs a folder", err);
        } else if (shares && arg == "--part") {
            unsigned long long part = 0, parts = 0;
            // When no value follows, slash stays npos and the usage error below is taken.
            const std::size_t slash = value(v) ? v.find('/') : std::string::npos;
            // "2/4" gives share 2 of 4. "4/4" fails because part must be below parts, and "/4" or
            // "2/" fail because parseCount refuses empty text.
            if (slash == std::string::npos || !parseCount(v.substr(0, slash), part) ||
                !parseCount(v.substr(slash + 1), parts) || parts < 1 || parts > 1000000 || part >= parts)
                return usageError(program, "--part needs I/N, share I (from 0) of N, such as 0/4", err);
            a.part = part;
            a.parts = parts;
            partGiven = true;
        } else if (shares && arg == "--merge") {
            a.merge = true;
        } else if (extra == ExtraOptions::WorkDir && arg == "--work-dir") {
            if (!value(a.workDir) || a.workDir.empty())
                return usageError(program, "--work-dir needs a folder", err);
        } else if (extra == ExtraOptions::WorkDir && arg == "--output") {
            if (!value(a.output) || a.output.empty())
                return usageError(program, "--output needs a file", err);
        } else if (arg == "--") {
            for (++i; i < argc; ++i)
                a.paths.emplace_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError(program, "unknown option '" + arg + "'", err);
        } else if (arg[0] == '@') {
            if (const auto why = readListFile(arg.substr(1), a.paths))
                return usageError(program, "cannot read the list file '" + filelist::escaped(arg.substr(1)) + "': " + *why, err);
        } else {
            a.paths.push_back(arg);
        }
    }
    // These combined checks run after the loop, so the order of options on the command line does
    // not matter.
    if (partGiven && a.tallyOut.empty())
        return usageError(program, "--part goes with --tally-out", err);
    if (a.merge && !a.tallyOut.empty())
        return usageError(program, "--merge and --tally-out do not go together", err);
    if (a.merge && (a.stopAtPunctuation || a.stopWordsGiven || a.htmlAsText))
        return usageError(program,
                          "--stop-at-punctuation, --stop-words and --html-text go with counting the shares, "
                          "not with --merge",
                          err);
    if (a.paths.empty())
        return usageError(program, a.merge ? "no folders of tally files given" : "no files given", err);
    return std::nullopt;
}

// Keeps the order of arguments. A path that is not a folder is passed on unchecked, leaving the
// engine to report it if it cannot be read. A folder is replaced by the files its walk yields, and
// a folder yielding none counts as one more failure.
std::vector<std::string> expandPaths(const CountArguments& arguments, std::string_view program, std::ostream& err,
                                     int& failures)
{
    std::vector<std::string> files;
    WalkReport walkReport(program, err);
    for (const std::string& path : arguments.paths) {
        if (!filelist::IsFolder(path)) {
            files.push_back(path);
            continue;
        }
        const std::size_t before = files.size();
        filelist::AddFolderTreeFiles(path, arguments.pattern, [&](const std::string& file) { files.push_back(file); },
                                     walkReport);
        // Comparing the size of files before and after the walk detects a folder that contributed
        // no file.
        if (files.size() == before) {
            err << filelist::escaped(path) << ": no files found\n";
            ++walkReport.failures;
        }
    }
    // Adds to the caller's count rather than replacing it, so earlier failures are kept.
    failures += walkReport.failures;
    return files;
}

// Each rejected entry is printed on stderr without stopping the run; the lengths that were
// accepted are returned.
std::vector<int> parseLengths(const CountArguments& arguments, std::string_view program, std::ostream& err)
{
    const engine::LengthList lengths = engine::buildLengthList({}, arguments.lengthsText);
    for (const auto& problem : lengths.problems)
        err << program << ": length '" << problem.entry << "': " << problem.description << '\n';
    return lengths.lengths;
}

// Lengths are moved into the options, while the stop word list is copied from the arguments.
engine::CountOptions countOptions(const CountArguments& arguments, std::vector<int> lengths)
{
    engine::CountOptions options;
    options.lengths = std::move(lengths);
    options.threads = arguments.threads;
    options.memoryBudget = arguments.memory;
    options.tempDir = arguments.tempDir;
    options.minCount = arguments.minCount;
    options.method = arguments.method;
    options.stopAtPunctuation = arguments.stopAtPunctuation;
    options.stopWords = arguments.stopWords;
    options.htmlAsText = arguments.htmlAsText;
    return options;
}

// Removes run folders that earlier, unfinished runs left under the temporary base. It says nothing
// when there were none.
void removeLeftOvers(const CountArguments& arguments, std::string_view program, std::ostream& err)
{
    const std::string base = engine::temporaryBase(arguments.tempDir);
    const engine::StaleFolders removed = engine::removeStaleRunFolders(base);
    if (removed.folders == 0)
        return;
    char freed[32];
    // Bytes are shown in decimal megabytes, so 1234567 freed bytes print as "1.2 MB".
    std::snprintf(freed, sizeof freed, "%.1f MB", static_cast<double>(removed.bytes) / 1e6);
    err << program << ": removed " << removed.folders << (removed.folders == 1 ? " folder" : " folders")
        << " that runs which did not end left in " << filelist::escaped(base) << ", freeing " << freed << '\n';
}

// The exit status is kExitDone only when the engine reported no file problems and failures, from
// earlier steps, is zero; otherwise it is kExitInputsLeftOut.
int countAndPrint(const CountArguments& arguments, std::span<const std::string> files,
                  const engine::CountOptions& options, int failures, RowOutput& rowsOut)
{
    StderrProgress observer(arguments.progress);
    RowWriter writer(rowsOut.stream(), arguments.format);
    const engine::CountResult result = engine::countPhrases(files, options, &observer, &writer);
    // Ends the progress line first, so whatever follows, including the end by a signal, starts on
    // a fresh stderr line.
    observer.finish();
    // endBySignal does not return, so a stopped run never finishes the writer or commits the
    // output.
    if (result.cancelled || stopSignal())
        endBySignal();
    writer.finish();
    if (arguments.progress)
        std::fprintf(stderr, "%llu distinct phrases, tally written out %zu times (%.1f MB%s), memory budget %.1f MiB\n",
                     static_cast<unsigned long long>(result.distinctPhrases), result.spills,
                     static_cast<double>(result.spilledBytes) / 1e6, result.compressedRuns ? ", compressed" : "",
                     static_cast<double>(result.memoryBudget) / (1 << 20));
    // The rows are committed only after the count and the summary are complete.
    rowsOut.commit();
    return result.problems.empty() && failures == 0 ? kExitDone : kExitInputsLeftOut;
}

std::string problemLine(const engine::FileProblem& problem)
{
    return filelist::escaped(problem.path) + ": " + problem.reason + "\n";
}

// sa_flags and sa_mask stay zero, so there is no SA_RESTART; interrupted system calls return
// EINTR, which readListFile handles.
void stopOnSignals()
{
    struct sigaction stop {};
    stop.sa_handler = stopOnSignal;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);
    // A write over a file-size limit then fails with its reason instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

void removeWhenStopped(const std::string& path)
{
    g_removeWhenStopped = path;
}

int stopSignal()
{
    return g_stopSignal;
}

// When the count was cancelled without a recorded signal, SIGTERM is used. The default action is
// restored and the signal raised again, so the parent sees an end by that signal. _Exit runs only
// if raise returns, giving the same 128+N status, such as 130 for SIGINT (2).
void endBySignal()
{
    const int signal = g_stopSignal ? static_cast<int>(g_stopSignal) : SIGTERM;
    if (!g_removeWhenStopped.empty())
        ::unlink(g_removeWhenStopped.c_str());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

// Redraws one stderr line in place, with \r to go back and \033[K to clear what is left of the old
// text. Updates are limited to one every 100 ms unless the phase changes or the last file is done.
void StderrProgress::progress(const engine::CountProgress& p)
{
    if (!m_show)
        return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    const bool phaseChanged = p.phase != m_phase;
    m_phase = p.phase;
    // With the last redraw at 1000 ms, a report at 1050 ms in the same phase with files still open
    // is skipped, while one at 1100 ms is drawn.
    if (!phaseChanged && p.filesDone != p.filesTotal && now - m_lastMs < 100)
        return;
    m_lastMs = now;
    const double megabytes = static_cast<double>(p.bytesRead) / 1e6;
    // How far a phase whose work is known is, as " 42 %".
    const std::string part = p.workTotal ? " " + std::to_string(p.workDone * 100 / p.workTotal) + " %" : "";
    switch (p.phase) {
    case engine::CountPhase::Reading:
        std::fprintf(stderr, "\rRead %zu of %zu files, %.1f MB%s\033[K", p.filesDone, p.filesTotal, megabytes,
                     p.spills ? (", tally written out " + std::to_string(p.spills) + " times").c_str() : "");
        break;
    case engine::CountPhase::Spilling:
        std::fprintf(stderr, "\rRead %zu of %zu files, %.1f MB, writing the tally out%s\033[K", p.filesDone,
                     p.filesTotal, megabytes, part.c_str());
        break;
    case engine::CountPhase::Merging:
        // m_shares is non-zero when merging tallies of separate shares, so the count of shares is
        // shown instead of the number of spilled runs.
        if (m_shares)
            std::fprintf(stderr, "\rMerging the tallies of %zu shares%s\033[K", m_shares, part.c_str());
        else
            std::fprintf(stderr, "\rMerging %zu tally runs%s\033[K", p.spills, part.c_str());
        break;
    case engine::CountPhase::Ordering:
        std::fprintf(stderr, "\rOrdering the rows%s\033[K", part.c_str());
        break;
    case engine::CountPhase::Counting:
        std::fprintf(stderr, "\rCounting the phrases%s\033[K", part.c_str());
        break;
    }
    // Marks that the cursor sits on a progress line, so finish knows it must end it with a
    // newline.
    m_dirty = true;
}

// Calls finish first so that the problem line does not land on top of the progress line; the next
// progress update then starts a new line.
void StderrProgress::fileFailed(const engine::FileProblem& problem)
{
    if (!m_reportProblems)
        return;
    finish();
    std::fputs(problemLine(problem).c_str(), stderr);
}

// Writes the newline only after a progress line was drawn, and can be called again without
// printing anything extra.
void StderrProgress::finish()
{
    if (m_dirty)
        std::fputc('\n', stderr);
    m_dirty = false;
}

}  // namespace tallyweave::cli
