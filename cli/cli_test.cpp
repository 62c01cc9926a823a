// Runs the real tallyweave-count binary on small files.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CountCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tallyweave-cli-" + std::to_string(::getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    Outcome run(const std::string& args)
    {
        const std::string out = (m_dir / "out.txt").string();
        const std::string err = (m_dir / "err.txt").string();
        const std::string command = std::string(TALLYWEAVE_COUNT_BINARY) + " " + args + " >" + out + " 2>" + err;
        Outcome o;
        const int raw = std::system(command.c_str());
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(out);
        o.err = slurp(err);
        return o;
    }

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
    EXPECT_EQ(o.out, "phrase\twords\tfrequency\ncat sat.\t2\t2\nthe cat\t2\t2\n");
}

TEST_F(CountCommand, ReadsAListFileAndFiltersByMinimumCount)
{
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
    for (const char* name : {"tree/one.txt", "tree/sub/two.TXT", "tree/notes.md", "tree/~skip.txt"})
        write(name, "alpha beta\n");
    const std::string tree = (m_dir / "tree").string();
    struct Case {
        const char* name;
        std::string args;
        const char* frequency;
    };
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
    const Outcome none = run("--ext doc " + tree);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no files found"), std::string::npos) << none.err;
}

TEST_F(CountCommand, RejectsWrongUsageWithStatusTwo)
{
    const std::string a = write("a.txt", "a b\n");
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
}

}  // namespace

namespace {

TEST_F(CountCommand, ABudgetGivesTheSameRowsAndLeavesNoTemporaryFiles)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "w" + std::to_string(i * 7 % 997) + (i % 9 ? " " : "\n");
    const std::string a = write("a.txt", text);
    const std::string b = write("b.txt", text.substr(500));
    const fs::path temp = m_dir / "temp";
    fs::create_directories(temp);
    const Outcome whole = run("--lengths 2,3,5 " + a + " " + b);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const std::string memory : {"300K", "1", "0.5M"}) {
        SCOPED_TRACE(memory);
        const Outcome budgeted = run("--lengths 2,3,5 --memory " + memory + " --temp-dir " + temp.string() + " " + a + " " + b);
        EXPECT_EQ(budgeted.status, 0) << budgeted.err;
        EXPECT_EQ(budgeted.out, whole.out);
        EXPECT_TRUE(fs::is_empty(temp));
    }
    for (const std::string wrong : {"--memory 12Q", "--memory -5", "--memory", "--temp-dir"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(run(wrong + " " + a).status, 2);
    }
    const Outcome missing = run("--memory 1 --temp-dir " + (m_dir / "nowhere").string() + " " + a);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tallyweave-count: " + (m_dir / "nowhere").string() + ": No such file or directory\n");
}

// A count stopped by a signal removes the tally it wrote out, then ends by that signal.
TEST_F(CountCommand, ASignalRemovesTheTemporaryFiles)
{
    std::string text;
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
        write("stop.sh", script);
        ASSERT_EQ(std::system(("bash " + (m_dir / "stop.sh").string()).c_str()), 0);
        const int expected = 128 + (std::string(signal) == "INT" ? SIGINT : std::string(signal) == "TERM" ? SIGTERM : SIGHUP);
        EXPECT_EQ(slurp((m_dir / "status").string()), std::to_string(expected) + "\n");
        EXPECT_TRUE(fs::is_empty(temp));
    }
}

}  // namespace
