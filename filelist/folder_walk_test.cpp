// The folder walk and the folder command's file gathering over trees made in the test.
// There is no sorting: expected orders come from the order in which the system lists
// each folder.
#include "filelist/folder_walk.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filelist/file_system.h"
#include "filelist/testing/test_tree.h"

extern char** environ;

namespace tallyweave::filelist {

// Test failures name what was left out and why.
void PrintTo(const LeftOut& item, std::ostream* os)
{
    *os << item.path << ": " << LeftOutDescription(item);
}

namespace {

using testing::TempTree;

class Recorder : public WalkObserver {
public:
    void yield() override { ++yields; }
    void failed(const WalkFailure& failure) override { failures.push_back(failure); }
    void leftOut(const LeftOut& item) override { leftOuts.push_back(item); }

    int yields = 0;
    std::vector<WalkFailure> failures;
    std::vector<LeftOut> leftOuts;
};


std::vector<std::string> collectFiles(const std::string& folder, const std::string& pattern, WalkObserver& observer)
{
    std::vector<std::string> paths;
    AddFolderTreeFiles(folder, pattern, [&](const std::string& path) { paths.push_back(path); }, observer);
    return paths;
}

// The folders that a walk from root must give: level by level, each folder's accepted
// children in the order the system lists them. `children` maps a folder (relative, ""
// for the root, else ending in "/") to the names the walk must take from it.
std::vector<std::string> expectedFolders(const std::string& root,
                                         const std::map<std::string, std::set<std::string>>& children)
{
    std::vector<std::string> level = {""};
    std::vector<std::string> all = {""};
    while (!level.empty()) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            const auto wanted = children.find(folder);
            if (wanted == children.end())
                continue;
            for (const std::string& name : TempTree::listed(root + "/" + folder))
                if (wanted->second.count(name))
                    next.push_back(folder + name + "/");
        }
        all.insert(all.end(), next.begin(), next.end());
        level = next;
    }
    for (std::string& folder : all)
        folder = root + "/" + folder;
    return all;
}

// The paths the folder command must append: the wanted files of every folder, folder by
// folder, each folder's files in listing order.
std::vector<std::string> expectedFiles(const std::vector<std::string>& folders,
                                       const std::map<std::string, std::set<std::string>>& files,
                                       const std::string& root)
{
    std::vector<std::string> paths;
    for (const std::string& folder : folders) {
        const auto wanted = files.find(folder.substr(root.size() + 1));
        if (wanted == files.end())
            continue;
        for (const std::string& name : TempTree::listed(folder))
            if (wanted->second.count(name))
                paths.push_back(folder + name);
    }
    return paths;
}

// A tree with every kind of folder and file that the walk treats on its own.
class FixtureTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"sub1", "sub1/deep", "sub2", "sub2/inner", "sub2/inner/innermost", ".hiddendir",
                                   ".hiddendir/h2", "caf\xc3\xa9", "empty", "bad\x01name", "bad\x01name/inner",
                                   "it\xc2\x92s", "what?", "not-text-\xff", "star*dir", "cp1252 it\x92s"})
            t.dir(folder);
        for (const char* file : {"a.txt", "B.TXT", "notes.md", "noext", "~lock.txt", ".hidden.txt", "sub1/c.txt",
                                 "sub1/deep/d.txt", "sub1/deep/~d.txt", "sub2/e.TXT", "sub2/inner/innermost/i.txt",
                                 ".hiddendir/h.txt", ".hiddendir/h2/h2.md", "caf\xc3\xa9/z.txt", "bad\x01name/x.txt",
                                 "bad\x01name/inner/y.txt", "it\xc2\x92s/x.txt", "what?/q.txt", "not-text-\xff/n.txt",
                                 "not-text-\xff/r\xe9sum\xe9.txt", "star*dir/s.txt", "star*dir/q?.txt",
                                 "cp1252 it\x92s/w.txt"})
            t.file(file);
        t.file(".readonly.txt", "x", 0444);
        t.link("link.txt", "a.txt");
        t.link("dangling.txt", "nowhere");
        t.link("sub2/loop", "..");                        // back to the root
        t.link("sub2/inner/innermost/up", "../../..");    // the root again, three levels down
        t.link("linkdir", "sub1/deep");                   // reaches deep a level before sub1 does
    }

    const std::map<std::string, std::set<std::string>> children = {
        {"", {"sub1", "sub2", ".hiddendir", "caf\xc3\xa9", "empty", "linkdir", "not-text-\xff", "star*dir"}},
        {"sub2/", {"inner"}},
        {".hiddendir/", {"h2"}},
        {"sub2/inner/", {"innermost"}},
    };
    const std::map<std::string, std::set<std::string>> everyFile = {
        {"", {"a.txt", "B.TXT", "notes.md", "noext", ".readonly.txt", "link.txt"}},
        {"sub1/", {"c.txt"}},
        {"sub2/", {"e.TXT"}},
        {"sub2/inner/innermost/", {"i.txt"}},
        {".hiddendir/", {"h.txt"}},
        {".hiddendir/h2/", {"h2.md"}},
        {"caf\xc3\xa9/", {"z.txt"}},
        {"linkdir/", {"d.txt"}},
        {"not-text-\xff/", {"n.txt", "r\xe9sum\xe9.txt"}},
        {"star*dir/", {"s.txt"}},
    };

    // What the walk leaves out and tells, in the order the system lists the root.
    std::vector<LeftOut> leftOutFolders() const
    {
        std::vector<LeftOut> items;
        for (const std::string& name : TempTree::listed(t.root()))
            if (name == "bad\x01name" || name == "it\xc2\x92s" || name == "what?" || name == "cp1252 it\x92s")
                items.push_back({t.path(name) + "/", LeftOutReason::UnsafeName, {}});
        return items;
    }

    TempTree t;
};

TEST_F(FixtureTree, FoldersComeOutBreadthFirstInListingOrder)
{
    Recorder recorder;
    const std::vector<std::string> folders = GetSubDirectories2016({t.root() + "/"}, true, recorder);
    EXPECT_EQ(folders, expectedFolders(t.root(), children));
    EXPECT_TRUE(recorder.failures.empty());
    // Issue 9: folders left out for their names are told.
    EXPECT_EQ(recorder.leftOuts, leftOutFolders());

    const std::vector<std::string> firstLevel = GetSubDirectories2016({t.root() + "/"}, false, recorder);
    EXPECT_EQ(firstLevel, expectedFolders(t.root(), {{"", children.at("")}}));
}

TEST_F(FixtureTree, FolderCommandAppendsTheTreesFilesInWalkOrder)
{
    std::map<std::string, std::set<std::string>> txtFiles;
    for (const auto& [folder, names] : everyFile)
        for (const std::string& name : names)
            if (name.size() > 4 && (name.ends_with(".txt") || name.ends_with(".TXT")))
                txtFiles[folder].insert(name);
    const std::vector<std::string> folders = expectedFolders(t.root(), children);

    struct Case {
        const char* name;
        std::string folder;
        const char* pattern;
        const std::map<std::string, std::set<std::string>>& files;
    };
    const Case cases[] = {
        {"every file", t.root(), "*.*", everyFile},
        {"extension in small letters", t.root(), "*.txt", txtFiles},
        {"extension in capitals", t.root(), "*.TXT", txtFiles},
        {"folder with a trailing separator", t.root() + "/", "*.*", everyFile},
        {"folder with a doubled separator", t.root() + "//", "*.*", everyFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(collectFiles(c.folder, c.pattern, recorder), expectedFiles(folders, c.files, t.root()));
        EXPECT_TRUE(recorder.failures.empty());
        // The folders left out for their names, then the root's link to nothing and the file
        // whose name no file test takes, in walk order.
        std::vector<LeftOut> leftOuts = leftOutFolders();
        leftOuts.push_back({t.path("dangling.txt"), LeftOutReason::DanglingLink, {}});
        leftOuts.push_back({t.path("star*dir/q?.txt"), LeftOutReason::WildcardName, {}});
        EXPECT_EQ(recorder.leftOuts, leftOuts);
    }
}

// Issue 9: a folder whose own name holds "?" or "*" yielded no files when it was chosen.
TEST(FolderWalk, AChosenFolderWhoseNameHoldsWildcardsYieldsItsFiles)
{
    TempTree t;
    for (const char* name : {"what?", "a*b", "*", "?"}) {
        SCOPED_TRACE(name);
        const std::string folder = t.dir(name);
        t.file(std::string(name) + "/x.txt");
        t.dir(std::string(name) + "/sub");
        t.file(std::string(name) + "/sub/y.txt");
        Recorder recorder;
        EXPECT_EQ(collectFiles(folder, "*.txt", recorder),
                  (std::vector<std::string>{folder + "/x.txt", folder + "/sub/y.txt"}));
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_TRUE(recorder.leftOuts.empty());
    }
}

TEST_F(FixtureTree, StartListEntriesThatCannotBeSearchedStay)
{
    const std::string r = t.root() + "/";
    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::vector<std::string> result;
    };
    const Case cases[] = {
        {"missing folder", {r + "missing/", r + "empty/"}, {r + "missing/", r + "empty/"}},
        {"a file", {r + "a.txt/"}, {r + "a.txt/"}},
        {"the same folder twice is searched once",
         {r + ".hiddendir/", r + ".hiddendir/"},
         {r + ".hiddendir/", r + ".hiddendir/", r + ".hiddendir/h2/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(GetSubDirectories2016(c.start, true, recorder), c.result);
        EXPECT_TRUE(recorder.failures.empty());
    }
}

TEST(FolderWalk, YieldsThroughALargeFolderAndStopsWhenCancelled)
{
    TempTree t;
    for (int d = 0; d < 5; ++d) {
        t.dir("d" + std::to_string(d));
        for (int f = 0; f < 100; ++f)
            t.file("d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt");
    }

    Recorder whole;
    const std::size_t all = collectFiles(t.root(), "*.*", whole).size();
    EXPECT_EQ(all, 500u);
    // The window's event queue can run between any two files.
    EXPECT_GE(whole.yields, 500);

    class CancelAfter : public WalkObserver {
    public:
        explicit CancelAfter(int yields) : m_left(yields) {}
        void yield() override { --m_left; }
        bool cancelled() override
        {
            asked = m_left <= 0;
            return asked;
        }
        bool asked = false;

    private:
        int m_left;
    };
    CancelAfter cancel(120);
    std::vector<std::string> paths;
    bool appendedAfterCancel = false;
    AddFolderTreeFiles(t.root(), "*.*",
                       [&](const std::string& path) {
                           appendedAfterCancel = appendedAfterCancel || cancel.asked;
                           paths.push_back(path);
                       },
                       cancel);
    EXPECT_FALSE(appendedAfterCancel);
    EXPECT_GT(paths.size(), 0u);
    EXPECT_LT(paths.size(), all);
}

TEST(FolderWalk, PathsBeyondTheLengthLimitAreLeftOutAndTold)
{
    // A chain of folders that ends exactly at the system's path limit: the folder whose
    // entry is 4094 characters is searched and its file "f" (4095 characters, the longest
    // path the system takes) appended; the folder below it is not.
    TempTree t;
    std::vector<std::string> expected;
    std::string current = t.root();
    int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const auto addFile = [&] {
        const int f = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        ::close(f);
        if (current.size() + 2 < kMaxPath)
            expected.push_back(current + "/f");
    };
    const auto addFolder = [&](const std::string& name) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0);
        ::close(fd);
        fd = next;
        current += "/" + name;
        addFile();
    };
    addFile();
    while (current.size() + 1 + 200 + 1 + 1 < 4093)
        addFolder(std::string(200, 'n'));
    addFolder(std::string(4093 - current.size() - 1, 'z'));
    ASSERT_EQ(current.size(), 4093u);
    addFolder("g");
    ::close(fd);
    ASSERT_EQ(expected.back().size(), 4095u);

    Recorder recorder;
    EXPECT_EQ(collectFiles(t.root(), "*.*", recorder), expected);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_EQ(recorder.leftOuts, (std::vector<LeftOut>{{current.substr(0, current.size() - 2) + "/g/",
                                                        LeftOutReason::PathTooLong, {}}}));
}

// Runs a program with its arguments and returns its exit status and output lines.
struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;
};

ProbeRun run(const std::vector<std::string>& args)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ProbeRun result;
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (spawned != 0)
        return result;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        result.lines.push_back(line);
    return result;
}

// The probe, copied where an unprivileged user may run it.
class Probe {
public:
    Probe() : m_path(m_home.path("probe"))
    {
        std::filesystem::copy_file(TALLYWEAVE_WALK_PROBE, m_path);
        std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    }

    // Runs the probe as an unprivileged user: as "nobody" when the tests run as root (as
    // they do in CI), else as the current user, who is unprivileged already.
    ProbeRun runUnprivileged(std::vector<std::string> args) const
    {
        args.insert(args.begin(), m_path);
        if (::geteuid() == 0)
            args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return run(args);
    }

    ProbeRun runAsMe(std::vector<std::string> args) const
    {
        args.insert(args.begin(), m_path);
        return run(args);
    }

private:
    TempTree m_home;
    std::string m_path;
};

std::vector<std::string> withTag(const std::string& tag, const std::vector<std::string>& values)
{
    std::vector<std::string> lines;
    for (const std::string& v : values)
        lines.push_back(tag + "\t" + v);
    return lines;
}

// Issue 9: folders nobody may list were left out without a word; they are now told.
TEST(FolderWalk, RefusedFolderIsLeftOutAndToldWithEverythingBelowIt)
{
    TempTree t;
    t.dir("open");
    t.file("open/a.txt");
    t.dir("refused");
    t.file("refused/b.txt");
    t.dir("refused/below");
    t.file("refused/below/c.txt");
    t.dir("open2");
    t.file("open2/d.txt");
    // Listed but not searchable: its names can be read, but none of them looked at.
    t.dir("unsearchable");
    t.file("unsearchable/e.txt");
    t.dir("unsearchable/inner");
    t.file("unsearchable/inner/f.txt");
    ASSERT_EQ(::chmod(t.path("refused").c_str(), 0000), 0);
    ASSERT_EQ(::chmod(t.path("unsearchable").c_str(), 0644), 0);
    const Probe probe;

    const ProbeRun walk = probe.runUnprivileged({t.root()});
    ASSERT_EQ(walk.status, 0);
    ASSERT_FALSE(walk.lines.empty());
    EXPECT_EQ(walk.lines[0], "user\t" + std::to_string(::geteuid() == 0 ? 65534 : ::geteuid()));
    const std::vector<std::string> folders = expectedFolders(t.root(), {{"", {"open", "open2", "unsearchable"}}});
    std::vector<std::string> expected = {walk.lines[0]};
    for (const std::string& line : withTag("folder", folders))
        expected.push_back(line);
    for (const std::string& line : withTag("file", expectedFiles(folders, {{"open/", {"a.txt"}}, {"open2/", {"d.txt"}}},
                                                               t.root())))
        expected.push_back(line);
    const auto tagged = [](const std::vector<std::string>& lines, bool leftOut) {
        std::vector<std::string> some;
        for (const std::string& line : lines)
            if (line.starts_with("leftout\t") == leftOut)
                some.push_back(line);
        return some;
    };
    EXPECT_EQ(tagged(walk.lines, false), expected);
    // The probe walks twice: for the folder list, then for the files. The folder that can't be
    // listed is told by both walks; the one that can be listed but not searched is told when
    // its files are wanted.
    const std::string refused = "leftout\t" + t.path("refused") + "/\tPermission denied";
    EXPECT_EQ(tagged(walk.lines, true),
              (std::vector<std::string>{refused, refused, "leftout\t" + t.path("unsearchable") + "/\tPermission denied"}));

    // Started on the refused folder itself: the entry leaves the list, nothing is found, and
    // the folder is told.
    const ProbeRun direct = probe.runUnprivileged({t.path("refused")});
    EXPECT_EQ(direct.status, 0);
    EXPECT_EQ(direct.lines, (std::vector<std::string>{walk.lines[0], refused, refused}));

    if (::geteuid() == 0) {
        // The same tree walked by root: the permission alone made the difference.
        Recorder recorder;
        const std::vector<std::string> paths = collectFiles(t.root(), "*.*", recorder);
        EXPECT_NE(std::find(paths.begin(), paths.end(), t.path("refused/below/c.txt")), paths.end());
        EXPECT_NE(std::find(paths.begin(), paths.end(), t.path("unsearchable/inner/f.txt")), paths.end());
    }
}

TEST(FolderWalk, OtherListingFailureIsReportedAndTheWalkGoesOn)
{
    TempTree t;
    t.dir("sub");
    t.file("a.txt");
    const Probe probe;
    // With no file descriptor left the folder can be looked at but not listed.
    const ProbeRun walk = probe.runAsMe({"--max-open-files", "3", t.root()});
    ASSERT_EQ(walk.status, 0);
    const std::string failure = "failure\t110\tin Corvane2021/08/31.AddFolder.GetSubDirectories2016 " + t.root()
                                + "/: Too many open files";
    const std::vector<std::string> expected = {
        "user\t" + std::to_string(::geteuid()),
        failure,
        "folder\t" + t.root() + "/",
        failure,
    };
    EXPECT_EQ(walk.lines, expected);
}

}  // namespace
}  // namespace tallyweave::filelist
