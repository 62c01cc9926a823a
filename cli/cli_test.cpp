// Runs the real tallyweave-count binary on small files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Handed to posix_spawnp so the child gets this process's environment, including the PATH that
// setpriv is looked up on.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// status is -1 when runArgs could not start the binary or the child ended other than by exit. out
// and err are the whole text the child wrote to stdout and stderr.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CountCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, named by process id and test name. Removing it first
        // clears whatever an earlier run with the same name left behind.
        m_dir = fs::temp_directory_path() / ("tallyweave-cli-" + std::to_string(::getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes in binary mode so "\r\n" reaches the file unchanged. Overwrites any file of that name
    // and returns the full path, ready to be used as an argument.
    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // The arguments pass through the shell, which undoes quotes such as '*' and '2' and splits on
    // blanks. Tests whose paths hold newlines, tabs or other control characters use runArgs
    // instead.
    Outcome run(const std::string& args)
    {
        const std::string out = (m_dir / "out.txt").string();
        const std::string err = (m_dir / "err.txt").string();
        const std::string command = std::string(TALLYWEAVE_COUNT_BINARY) + " " + args + " >" + out + " 2>" + err;
        Outcome o;
        const int raw = std::system(command.c_str());
        // WEXITSTATUS is read only after a normal exit. An end by signal gives -1.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(out);
        o.err = slurp(err);
        return o;
    }

    // Runs the binary with exactly these arguments, no shell between, optionally as the
    // unprivileged user "nobody" (when the tests run as root).
    Outcome runArgs(std::vector<std::string> args, bool unprivileged = false)
    {
        std::string binary = TALLYWEAVE_COUNT_BINARY;
        // Only a run as root switches users. Any other user is already subject to the file
        // permissions under test.
        if (unprivileged && ::geteuid() == 0) {
            // Copied where that user may run it.
            const fs::path copy = m_dir / "tallyweave-count";
            // The copy is made in m_dir, and m_dir is opened to 0755 so that uid 65534 can reach
            // the copy and run it.
            fs::copy_file(binary, copy, fs::copy_options::overwrite_existing);
            fs::permissions(m_dir, fs::perms(0755));
            fs::permissions(copy, fs::perms(0755));
            binary = copy.string();
            // setpriv becomes argv[0], found on PATH by posix_spawnp. It runs the copy as uid and
            // gid 65534 with no supplementary groups.
            args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary});
        } else {
            args.insert(args.begin(), binary);
        }
        const std::string out = (m_dir / "out.txt").string();
        const std::string err = (m_dir / "err.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens and truncates both files, so each run's text stands alone.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        // argv points into the strings held by args, which outlive the spawn. The list ends with
        // the nullptr that exec needs.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Outcome o;
        // posix_spawnp returns an error number rather than -1. If it fails, the outcome keeps
        // status -1 and empty text.
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return o;
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(out);
        o.err = slurp(err);
        return o;
    }

    // A file that cannot be opened reads as an empty string.
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path m_dir;
};

TEST_F(CountCommand, PrintsRowsInTableOrder)
{
    const std::string a = write("a.txt", "The cat sat. The cat sat.\n");
    const Outcome o = run("--lengths 2 " + a);
    EXPECT_EQ(o.status, 0) << o.err;
    // "sat. the" occurs once and is not printed. Rows come in byte order of the phrase, words are
    // lowercased, and "sat." keeps its full stop.
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\ncat sat.\t2\t2\nthe cat\t2\t2\n");
}

// Where phrases stop, and how pages are read, as the options say; a list that can't be read is
// a usage error, and a merge takes none of them (the shares were counted with them).
TEST_F(CountCommand, PhrasesStopWhereTheOptionsSay)
{
    const std::string text = write("a.txt", "a b. c a b. c\nBig OF cat big of cat\n");
    // The list has a "#" line and blanks around " of ". The third case expects "of" to still stop
    // phrases, so "big of" and "of cat" are gone.
    const std::string list = write("stop.txt", "# words\n of \nThe\n");
    const std::string page = write("page.html", "<p>big <b>cat</b></p><p>big &amp; cat</p><p>big cat</p>");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string tsv = "phrase\twords\tfrequency\n";
    // Without options, the text gives "a b." and "b. c" twice each, but "c a" only once.
    // --stop-at-punctuation drops "b. c". The stop list drops each phrase holding "of" and leaves
    // single words. HTML read as text holds "big cat" twice and "big & cat" once. Read raw, no
    // pair of tag-laden words repeats, so only the header is printed.
    const Case cases[] = {
        {{"--lengths", "2", text}, tsv + "a b.\t2\t2\nb. c\t2\t2\nbig of\t2\t2\nof cat\t2\t2\n"},
        {{"--lengths", "2", "--stop-at-punctuation", text}, tsv + "a b.\t2\t2\nbig of\t2\t2\nof cat\t2\t2\n"},
        {{"--lengths", "1,2", "--stop-words", list, "--format", "csv", text},
         "phrase,words,frequency\r\na,1,2\r\na b.,2,2\r\nb.,1,2\r\nb. c,2,2\r\nbig,1,2\r\nc,1,2\r\n"
         "cat,1,2\r\n"},
        {{"--lengths", "2", "--html-text", page}, tsv + "big cat\t2\t2\n"},
        {{"--lengths", "2", page}, tsv},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome o = runArgs(c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
    // A stop list that cannot be read ends with status 2, before any counting, and gives the
    // system's reason.
    const Outcome missing = runArgs({"--stop-words", (m_dir / "none.txt").string(), text});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the stop word list '" + (m_dir / "none.txt").string() +
                               "': No such file or directory"),
              std::string::npos)
        << missing.err;
    // Reading options are refused beside --merge, since shares were already counted with their own
    // options.
    const Outcome merge = runArgs({"--merge", "--html-text", m_dir.string()});
    EXPECT_EQ(merge.status, 2);
    EXPECT_NE(merge.err.find("not with --merge"), std::string::npos) << merge.err;
}

TEST_F(CountCommand, ReadsAListFileAndFiltersByMinimumCount)
{
    // a holds "x y" three times and "y x" twice, and b holds one "x y". The total of 4 passes
    // --min-count 4, while "y x" at 2 does not. The list file's lines end in "\r\n" and "\n", and
    // both are read as paths.
    const std::string a = write("a.txt", "x y x y x y\n");
    const std::string b = write("b.txt", "x y\n");
    write("list.txt", a + "\r\n" + b + "\n");
    const Outcome o = run("--lengths '2' --min-count 4 --format csv @" + (m_dir / "list.txt").string());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "phrase,words,frequency\r\nx y,2,4\r\n");
}

TEST_F(CountCommand, ReportsUnreadableFilesAndStillPrintsRows)
{
    const std::string a = write("a.txt", "a b a b\n");
    const std::string missing = (m_dir / "missing.txt").string();
    const std::string underFile = a + "/x";
    // A missing file and a path below a regular file are each named with the system's reason, and
    // the status is 1. The readable a.txt still gives its rows, in JSON. "b a" occurs once and is
    // left out.
    const Outcome o = run("--lengths 2 --format json " + missing + " " + a + " " + underFile);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "[\n{\"phrase\":\"a b\",\"words\":2,\"frequency\":2}\n]\n");
    EXPECT_NE(o.err.find(missing + ": No such file or directory"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(underFile + ": Not a directory"), std::string::npos) << o.err;
}

TEST_F(CountCommand, WalksFolderArgumentsLikeTheFolderCommand)
{
    // Every file holds the phrase once, so its frequency tells how many files were read.
    fs::create_directories(m_dir / "tree" / "sub");
    // Each file holds the phrase once, so the frequency is the count of files read.
    for (const char* name : {"tree/one.txt", "tree/sub/two.TXT", "tree/notes.md", "tree/~skip.txt"})
        write(name, "alpha beta\n");
    const std::string tree = (m_dir / "tree").string();
    struct Case {
        const char* name;
        std::string args;
        const char* frequency;
    };
    // The default walk leaves out ~skip.txt, giving 3: one.txt, two.TXT and notes.md. "txt" also
    // matches "two.TXT", and a trailing slash is accepted. Naming ~skip.txt directly takes it, so
    // with notes.md the count is 2.
    const Case cases[] = {
        {"every file by default", tree, "3"},
        {"star is every file", "--ext '*' " + tree, "3"},
        {"extension in any case", "--ext txt " + tree + "/", "2"},
        {"a file named beside its folder is taken as given", "--ext md " + tree + " " + tree + "/~skip.txt", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run("--lengths 2 " + c.args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, std::string("phrase\twords\tfrequency\nalpha beta\t2\t") + c.frequency + "\n");
    }
    // With no file read, the run prints nothing at all, not even the header, and ends with status
    // 1.
    const Outcome none = run("--ext doc " + tree);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, tree + ": no files found\n");
    EXPECT_EQ(none.out, "");
}

// Issue 9: only when no folder gave any file did a folder without files give status 1.
TEST_F(CountCommand, EachFolderThatYieldsNoFileIsNamedAndGivesStatusOne)
{
    fs::create_directories(m_dir / "notes");
    fs::create_directories(m_dir / "empty");
    write("notes/a.md", "alpha beta\n");
    const std::string loose = write("loose.txt", "alpha beta\n");
    const std::string notes = (m_dir / "notes").string();
    const std::string empty = (m_dir / "empty").string();
    // Under --ext txt, notes (holding only .md) and empty yield nothing, and each is named in the
    // order given. loose.txt is named twice and is read twice, giving frequency 2.
    const Outcome o = runArgs({"--lengths", "2", "--ext", "txt", notes, loose, empty, loose});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\nalpha beta\t2\t2\n");
    EXPECT_EQ(o.err, notes + ": no files found\n" + empty + ": no files found\n");
}

// Issue 9: the walk left folders and files out without a word.
TEST_F(CountCommand, NamesWhatTheWalkLeftOutAndGivesStatusOne)
{
    // The string is split after "\x01" because a C++ hex escape takes every hex digit that
    // follows, and "d" is one.
    fs::create_directories(m_dir / "tree" / "bad\x01" "dir");
    fs::create_directories(m_dir / "tree" / "why?");
    write("tree/a.txt", "alpha beta\n");
    write("tree/q?.txt", "alpha beta\n");
    write("tree/bad\x01" "dir/b.txt", "alpha beta\n");
    write("tree/why?/c.txt", "alpha beta\n");
    write("tree/caf\xe9.txt", "alpha beta\n");  // not UTF-8: taken
    const std::string tree = (m_dir / "tree").string();
    // Only a.txt and the non-UTF-8 file are read, giving frequency 2. The refused folders are not
    // entered, so b.txt and c.txt are not read.
    const Outcome o = runArgs({"--lengths", "2", tree});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\nalpha beta\t2\t2\n");
    const std::string unsafe = ": the folder's name holds a control character or \"?\"\n";
    EXPECT_NE(o.err.find(tree + "/bad\\x01dir/" + unsafe), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(tree + "/why?/" + unsafe), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(tree + "/q?.txt: the file's name holds \"*\" or \"?\"\n"), std::string::npos) << o.err;
    // Exactly three stderr lines: two folders and one file. The non-UTF-8 name adds none.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 3) << o.err;
}

// The walk left out a named pipe and symbolic links that lead nowhere or round in a loop
// without a word, and the run exited 0. A link to a folder is walked, not reported.
TEST_F(CountCommand, NamesPipesAndBrokenLinksTheWalkLeavesOut)
{
    fs::create_directories(m_dir / "tree" / "sub");
    write("tree/a.txt", "alpha beta\n");
    write("tree/sub/b.txt", "alpha beta\n");
    const fs::path tree = m_dir / "tree";
    // ASSERT ends the test here if the pipe cannot be made, since every check below depends on it.
    ASSERT_EQ(::mkfifo((tree / "pipe.txt").c_str(), 0644), 0);
    fs::create_symlink("missing.txt", tree / "dangling.txt");
    fs::create_symlink("loop2.txt", tree / "loop1.txt");
    fs::create_symlink("loop1.txt", tree / "loop2.txt");
    // A relative target is resolved from the link's own folder, so "sub" is tree/sub. loop1.txt
    // and loop2.txt point at each other.
    fs::create_symlink("sub", tree / "folder-link");
    const Outcome o = runArgs({"--lengths", "2", tree.string()});
    EXPECT_EQ(o.status, 1);
    // Frequency 2 means a.txt and sub/b.txt, each counted once. Walking folder-link adds no second
    // count of b.txt.
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\nalpha beta\t2\t2\n");
    const std::string t = tree.string();
    for (const std::string& line : {t + "/pipe.txt: not a regular file\n",
                                    t + "/dangling.txt: the symbolic link leads to nothing\n",
                                    t + "/loop1.txt: the symbolic link leads round in a loop\n",
                                    t + "/loop2.txt: the symbolic link leads round in a loop\n"})
        EXPECT_NE(o.err.find(line), std::string::npos) << line << " not in:\n" << o.err;
    // Exactly four lines, so the link to a folder is not reported.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 4) << o.err;
}

// Issue 9: a path holding a newline or tab made a "path: reason" line ambiguous; a C1
// control character (U+0085) was still written raw.
TEST_F(CountCommand, EscapesControlCharactersInPathsOnStderr)
{
    struct Case {
        const char* name;
        std::string path;
        std::string shown;
    };
    const std::string d = m_dir.string();
    const Case cases[] = {
        {"newline", d + "/two\nlines.txt", d + "/two\\nlines.txt"},
        {"tab", d + "/a\tb.txt", d + "/a\\tb.txt"},
        {"carriage return and escape", d + "/a\r\x1b.txt", d + "/a\\x0D\\x1B.txt"},
        {"delete", d + "/a\x7f.txt", d + "/a\\x7F.txt"},
        {"a backslash stays unambiguous", d + "/a\\nb.txt", d + "/a\\\\nb.txt"},
        {"plain", d + "/caf\xc3\xa9 x.txt", d + "/caf\xc3\xa9 x.txt"},
        {"a c1 control character", d + "/next\xc2\x85line.txt", d + "/next\\u0085line.txt"},
        {"a lone byte of the c1 range", d + "/a\x85.txt", d + "/a\\x85.txt"},
        {"a lone byte above the c1 range stays", d + "/caf\xe9.txt", d + "/caf\xe9.txt"},
    };
    const std::string a = write("a.txt", "x y x y\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each path is missing, so stderr holds exactly one line and the status is 1. a.txt is
        // there so the run still has rows.
        const Outcome o = runArgs({"--lengths", "2", c.path, a});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.shown + ": No such file or directory\n");
    }
}

// Issue 9: the list-file error gave no reason, and a line of blanks was taken as a path.
TEST_F(CountCommand, ListFileErrorsGiveTheirReasonAndBlankLinesAreSkipped)
{
    const std::string a = write("a.txt", "x y\n");
    const std::string b = write("b.txt", "x y\n");
    // Lines of only blanks or tabs are skipped, and "\r\n" endings are accepted. Two files with "x
    // y" once each give frequency 2 and an empty stderr.
    write("list.txt", a + "\n   \n\t \n\n" + b + "\r\n \r\n");
    const Outcome o = runArgs({"--lengths", "2", "@" + (m_dir / "list.txt").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\nx y\t2\t2\n");
    EXPECT_EQ(o.err, "");

    const std::string locked = write("locked.txt", a + "\n");
    // Root reads a file with no permissions anyway, so the third case runs as the unprivileged
    // user.
    fs::permissions(locked, fs::perms::none);
    struct Case {
        const char* name;
        std::string list;
        bool unprivileged;
        std::string reason;
    };
    const Case cases[] = {
        {"missing", (m_dir / "missing.txt").string(), false, "No such file or directory"},
        {"a folder", m_dir.string(), false, "Is a directory"},
        {"not readable", locked, true, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list file that cannot be read ends the run with status 2, the system's reason, and no
        // rows.
        const Outcome bad = runArgs({"--lengths", "2", "@" + c.list}, c.unprivileged);
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find("tallyweave-count: cannot read the list file '" + c.list + "': " + c.reason + "\n"),
                  std::string::npos)
            << bad.err;
        EXPECT_EQ(bad.out, "");
    }
}

TEST_F(CountCommand, RejectsWrongUsageWithStatusTwo)
{
    const std::string a = write("a.txt", "a b\n");
    // The empty case and a bare "--lengths" get no file appended. Each other case gets a.txt, so
    // only its option is wrong.
    const char* cases[] = {"", "--format xml " , "--min-count x ", "--lengths x ", "--bogus ", "--lengths"};
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const Outcome o = run(std::string(args) + (std::string(args) == "--lengths" || !*args ? "" : a));
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("tallyweave-count: "), std::string::npos);
        EXPECT_TRUE(o.out.empty());
    }
    const Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tallyweave-count"), std::string::npos);
    // The help text lists each exit status, including 128+N for an end by signal N.
    for (const char* status : {"0 done;", "1 done, but some files", "2 wrong\nusage", "3 the run failed", "128+N ended by signal N"})
        EXPECT_NE(help.out.find(status), std::string::npos) << status;
}

}  // namespace

namespace {

TEST_F(CountCommand, ABudgetGivesTheSameRowsAndLeavesNoTemporaryFiles)
{
    std::string text;
    // 20,000 words drawn from 997 tokens, with a newline before every ninth word, when i % 9 is 0.
    for (int i = 0; i < 20000; ++i)
        text += "w" + std::to_string(i * 7 % 997) + (i % 9 ? " " : "\n");
    const std::string a = write("a.txt", text);
    const std::string b = write("b.txt", text.substr(500));
    const fs::path temp = m_dir / "temp";
    fs::create_directories(temp);
    const Outcome whole = run("--lengths 2,3,5 " + a + " " + b);
    ASSERT_EQ(whole.status, 0) << whole.err;
    // "1" is below the smallest budget and is raised to 9 MiB. Each budget must print exactly the
    // unbudgeted rows and leave no file behind in temp.
    for (const std::string memory : {"300K", "1", "0.5M"}) {
        SCOPED_TRACE(memory);
        const Outcome budgeted = run("--lengths 2,3,5 --memory " + memory + " --temp-dir " + temp.string() + " " + a + " " + b);
        EXPECT_EQ(budgeted.status, 0) << budgeted.err;
        EXPECT_EQ(budgeted.out, whole.out);
        EXPECT_TRUE(fs::is_empty(temp));
    }
    // An unknown suffix, a negative size and a missing value are each usage errors, status 2.
    for (const char* wrong : {"--memory 12Q", "--memory -5", "--memory", "--temp-dir"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(run(std::string(wrong) + " " + a).status, 2);
    }
    // A temp folder that does not exist ends with status 3 and no rows.
    const Outcome missing = run("--memory 9M --temp-dir " + (m_dir / "nowhere").string() + " " + a);
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tallyweave-count: " + (m_dir / "nowhere").string() + ": No such file or directory\n");
}

// Shares counted apart into tally files, then merged, print what one count prints.
TEST_F(CountCommand, SharesWrittenAsTalliesMergeIntoTheRowsOfOneCount)
{
    fs::create_directories(m_dir / "corpus");
    // Seven files of 400 to 2,800 words over 53 tokens, so phrases repeat enough to pass
    // --min-count 3.
    for (int f = 0; f < 7; ++f) {
        std::string text;
        for (int i = 0; i < 400 * (f + 1); ++i)
            text += "w" + std::to_string((i * 31 + f) % 53) + (i % 8 ? " " : "\n");
        write("corpus/f" + std::to_string(f) + ".txt", text);
    }
    const std::string corpus = (m_dir / "corpus").string();
    const std::string missing = (m_dir / "missing.txt").string();
    const std::string tallies = (m_dir / "tallies").string();
    // Length 3 is listed twice. The missing file makes the status 1 and gives the stderr line that
    // the merge must repeat.
    const Outcome whole = run("--lengths 2,3,3 --min-count 3 --format csv " + corpus + " " + missing);
    ASSERT_EQ(whole.status, 1);
    ASSERT_GT(whole.out.size(), 1000u);
    for (int part = 0; part < 3; ++part) {
        // With --memory 1 each share writes its counts as tally parts. --min-count and --format
        // are given only to the merge.
        const Outcome share = run("--lengths 2,3,3 --memory 1 --tally-out " + tallies + " --part " +
                                  std::to_string(part) + "/3 " + corpus + " " + missing);
        EXPECT_EQ(share.out, "");
        // The missing file is the last of the list: the last share meets it.
        EXPECT_EQ(share.status, part == 2 ? 1 : 0) << share.err;
    }
    const Outcome merged = run("--merge --min-count 3 --format csv " + tallies);
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.out, whole.out);
    // Equal stderr means the report of the missing file travels inside the tallies.
    EXPECT_EQ(merged.err, whole.err);

    // A share whose tally is missing or damaged is never merged into wrong counts.
    const auto manifests = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tallies))
            if (entry.path().extension() == ".manifest")
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }();
    ASSERT_EQ(manifests.size(), 3u);
    fs::rename(manifests[1], m_dir / "aside");
    Outcome refused = run("--merge " + tallies);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tallyweave-count: share 1 of 3 is missing: its tally is in none of the folders given\n");
    fs::rename(m_dir / "aside", manifests[1]);
    // Removing the 9 characters of ".manifest" leaves the share's stem, which the parts' names
    // extend. Cutting one byte from part 5 of 8 must make the merge refuse.
    const std::string part = manifests[1].string().substr(0, manifests[1].string().size() - 9) + "-part-5-of-8.tally";
    fs::resize_file(part, fs::file_size(part) - 1);
    refused = run("--merge " + tallies);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.out, "");
    // The leading "\n" means the report naming the damaged part is not the first line on stderr.
    EXPECT_NE(refused.err.find("\ntallyweave-count: " + part + ": "), std::string::npos) << refused.err;

    // The wrong cases: --part without --tally-out, share 3 of 3 (an index must be below the
    // count), --part without a count, --merge with --tally-out, and --merge with no folder.
    for (const std::string& wrong : {"--part 1/3 " + corpus, "--tally-out x --part 3/3 " + corpus,
                                    "--tally-out x --part 1 " + corpus, "--merge --tally-out x " + tallies, std::string("--merge")}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(run(wrong).status, 2);
    }
}

// A failed write of the rows was silent (status 1, a table cut short): it is reported, and
// the run ends with status 3, whether the rows are counted or merged, short or long.
TEST_F(CountCommand, AFailedWriteOfTheRowsIsReportedWithStatusThree)
{
    std::string text;
    // 400,000 words over 50,021 tokens, so the rows run to megabytes.
    for (int i = 0; i < 200000; ++i)
        text += "w" + std::to_string(i * 7919LL % 50021) + (i % 11 ? " " : "\n");
    const std::string big = write("big.txt", text + text);  // some MB of rows: written while counting
    const std::string small = write("small.txt", "a b a b\n");
    const std::string tallies = (m_dir / "tallies").string();
    // Tallies are written once here, for the merge case below.
    ASSERT_EQ(run("--lengths 2,3 --tally-out " + tallies + " " + big).status, 0);
    const std::string binary = TALLYWEAVE_COUNT_BINARY;
    const std::string err = (m_dir / "err.txt").string();
    struct Case {
        const char* name;
        std::string command;
        std::string reason;
    };
    // /dev/full fails each write with "No space left on device". "ulimit -f 64" caps the size of
    // rows.tsv. Each case, short or long, counted or merged, must end with status 3 and one line
    // giving the reason.
    const Case cases[] = {
        {"few rows to a full disk", binary + " --lengths 2 " + small + " >/dev/full", "No space left on device"},
        {"many rows to a full disk", binary + " --lengths 2,3 " + big + " >/dev/full", "No space left on device"},
        {"a merge to a full disk", binary + " --merge " + tallies + " >/dev/full", "No space left on device"},
        {"rows over a file-size limit", "ulimit -f 64; " + binary + " --lengths 2,3 " + big + " >" +
                                            (m_dir / "rows.tsv").string(), "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "2>" sits inside bash -c, so it catches the binary's stderr. bash exits with the
        // status of its last command, the binary.
        const int raw = std::system(("bash -c '" + c.command + " 2>" + err + "'").c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << raw;
        EXPECT_EQ(WEXITSTATUS(raw), 3);
        EXPECT_EQ(slurp(err), "tallyweave-count: cannot write the rows: " + c.reason + "\n");
    }
}

// "--memory 1" was raised quietly to the smallest budget while the summary said 0.0 MiB, and
// a merge's progress said "Merging 0 tally runs".
TEST_F(CountCommand, SaysTheBudgetUsedAndWhatIsMerged)
{
    const std::string a = write("a.txt", "a b c a b c a b c\n");
    struct Case {
        const char* memory;
        const char* note;  // on stderr before the count
        const char* summary;
    };
    // "1" and "1K" are raised to 9 MiB, with a note saying so. "9M" needs no note, and "2G" is
    // shown as 2048.0 MiB.
    const Case cases[] = {
        {"1", "tallyweave-count: --memory 1 is less than the smallest budget, 9 MiB, which is used instead\n",
         "memory budget 9.0 MiB\n"},
        {"1K", "tallyweave-count: --memory 1K is less than the smallest budget, 9 MiB, which is used instead\n",
         "memory budget 9.0 MiB\n"},
        {"9M", "", "memory budget 9.0 MiB\n"},
        {"2G", "", "memory budget 2048.0 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        const Outcome o = runArgs({"--progress", "--lengths", "2", "--memory", c.memory, a});
        EXPECT_EQ(o.status, 0);
        // rfind(note, 0) == 0 tests that stderr starts with the note. An empty note always passes.
        EXPECT_EQ(o.err.rfind(c.note, 0), 0u) << o.err;
        // The summary must be the last text on stderr.
        EXPECT_EQ(o.err.substr(o.err.size() - std::string(c.summary).size()), c.summary) << o.err;
    }
    const std::string tallies = (m_dir / "tallies").string();
    // Two shares of one file, so the merge has exactly two shares to report.
    for (const char* part : {"0/2", "1/2"})
        ASSERT_EQ(runArgs({"--lengths", "2", "--tally-out", tallies, "--part", part, a}).status, 0);
    const Outcome merged = runArgs({"--progress", "--merge", tallies});
    EXPECT_EQ(merged.status, 0);
    EXPECT_NE(merged.err.find("Merging the tallies of 2 shares"), std::string::npos) << merged.err;
    EXPECT_EQ(merged.err.find("Merging 0"), std::string::npos) << merged.err;
}

// Shares 0..1 of one list and share 2 of another list, or of other lengths, merged into
// wrong rows with status 0: the merge refuses them, naming the odd share.
TEST_F(CountCommand, AMergeRefusesSharesOfAnotherCount)
{
    const std::string a = write("a.txt", "x y z x y z\n");
    const std::string b = write("b.txt", "x y z\n");
    const std::string c = write("c.txt", "p q p q\n");
    const std::string stop = write("stop.txt", "zz\n");
    struct Case {
        const char* name;
        std::vector<std::string> lastShare;  // the arguments share 2 of 3 is counted with
    };
    // The first case keeps the same files in another order, a c b. "2,2" must be told apart from
    // "2". Each later case changes one reading option.
    const Case cases[] = {
        {"a share of another list", {"--lengths", "2", a, c, b}},
        {"a share of other lengths", {"--lengths", "2,3", a, b, c}},
        {"a share of a length listed twice", {"--lengths", "2,2", a, b, c}},
        {"a share whose phrases stop at punctuation", {"--stop-at-punctuation", "--lengths", "2", a, b, c}},
        {"a share without stop words", {"--stop-words", stop, "--lengths", "2", a, b, c}},
        {"a share with pages read as text", {"--html-text", "--lengths", "2", a, b, c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path tallies = m_dir / "tallies";
        // A fresh tallies folder for each case, so shares of an earlier case cannot mix in.
        fs::remove_all(tallies);
        for (const char* part : {"0/3", "1/3"})
            ASSERT_EQ(runArgs({"--tally-out", tallies.string(), "--part", part, "--lengths", "2", a, b, c}).status, 0);
        std::vector<std::string> last = {"--tally-out", tallies.string(), "--part", "2/3"};
        last.insert(last.end(), k.lastShare.begin(), k.lastShare.end());
        ASSERT_EQ(runArgs(last).status, 0);
        const Outcome merged = runArgs({"--merge", tallies.string()});
        EXPECT_EQ(merged.status, 3);
        EXPECT_EQ(merged.out, "");
        // The odd share is named by its file prefix, "share-2-of-3-".
        EXPECT_NE(merged.err.find("share-2-of-3-"), std::string::npos) << merged.err;
        EXPECT_NE(merged.err.find(": a share of another list of files, other lengths or other reading options than "), std::string::npos)
            << merged.err;
    }
}

// A killed --tally-out left its unfinished parts, and once the files had changed (another
// fingerprint) a later count of the share never replaced them.
TEST_F(CountCommand, ATallyOutRemovesTheUnfinishedPartsOfItsShare)
{
    const std::string a = write("a.txt", "x y z x y z\n");
    const std::string b = write("b.txt", "x y z\n");
    fs::create_directories(m_dir / "tallies");
    // Two unfinished parts: one of the share counted below, and one of share 0.
    const std::string sameShare = write("tallies/share-1-of-2-0123456789abcdef-part-3-of-8.tally.writing", "cut");
    const std::string otherShare = write("tallies/share-0-of-2-0123456789abcdef-part-3-of-8.tally.writing", "cut");
    const Outcome o = runArgs({"--lengths", "2", "--tally-out", (m_dir / "tallies").string(), "--part", "1/2", a, b});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(sameShare));
    EXPECT_TRUE(fs::exists(otherShare));
    // Apart from share 0's leftover, every file in the folder belongs to share 1 of 2.
    for (const auto& entry : fs::directory_iterator(m_dir / "tallies")) {
        if (entry.path() != otherShare) {
            EXPECT_EQ(entry.path().filename().string().rfind("share-1-of-2-", 0), 0u) << entry.path();
        }
    }
}

// A count stopped by a signal removes the tally it wrote out, then ends by that signal.
TEST_F(CountCommand, ASignalRemovesTheTemporaryFiles)
{
    std::string text;
    // 1,000,000 words, read four times at seven lengths with the smallest budget, so the count is
    // still writing tally parts when the signal comes.
    for (int i = 0; i < 1000000; ++i)
        text += "w" + std::to_string(i * 7919LL % 100003) + (i % 11 ? " " : "\n");
    const std::string a = write("a.txt", text);
    const fs::path temp = m_dir / "temp";
    fs::create_directories(temp);
    for (const char* signal : {"HUP", "INT", "TERM"}) {
        SCOPED_TRACE(signal);
        // The shell starts the count, waits until it has written some of its tally out, and
        // stops it; the count must then end by that signal (status 128 + its number).
        const std::string script =
            std::string(TALLYWEAVE_COUNT_BINARY) + " --lengths 2,3,4,5,6,7,8 --memory 1 --temp-dir " + temp.string() +
            " " + a + " " + a + " " + a + " " + a + " >/dev/null 2>&1 & pid=$!; i=0; "
            "while [ $i -lt 2000 ] && ! find " + temp.string() + " -name '*.tally' 2>/dev/null | grep -q .; do "
            "sleep 0.005; i=$((i+1)); done; kill -" + signal + " $pid; wait $pid; echo $? > " +
            (m_dir / "status").string();
        // The script polls up to 2000 times, every 5 ms, for a first *.tally in temp, and sends
        // the signal even if none appears. wait then gives 128 plus the signal's number, which is
        // saved to the status file.
        write("stop.sh", script);
        // bash's status is that of its last command, the echo, so 0 means the script ran to its
        // end.
        ASSERT_EQ(std::system(("bash " + (m_dir / "stop.sh").string()).c_str()), 0);
        // For example, TERM expects 128 + SIGTERM.
        const int expected = 128 + (std::string(signal) == "INT" ? SIGINT : std::string(signal) == "TERM" ? SIGTERM : SIGHUP);
        EXPECT_EQ(slurp((m_dir / "status").string()), std::to_string(expected) + "\n");
        // The signal must not leave any file behind in temp.
        EXPECT_TRUE(fs::is_empty(temp));
    }
}

}  // namespace
