#include "cli/row_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tallyweave::cli {
namespace {

namespace fs = std::filesystem;

// A run killed while it wrote its rows left its unfinished file beside the target for good.
// The next run writing the same file removes such files once nobody holds their lock.
TEST(RowOutput, RemovesTheUnfinishedFilesOfKilledRunsBesideItsTarget)
{
    const fs::path folder = fs::temp_directory_path() / ("tallyweave-row-output-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path target = folder / "rows.tsv";
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(folder / name) << "part of a table\n";
        if (old)
            fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::minutes(10));
        return (folder / name).string();
    };
    make("rows.tsv.writing-Ab3dE9", true);                    // a killed run's: removed
    const std::string held = make("rows.tsv.writing-Zz0000", true);  // a run still writing
    make("rows.tsv.writing-Qq1111", false);                   // just made: its run may not have locked it yet
    make("rows.tsv.writing-longer-name", true);               // not a name of ours
    make("other.tsv.writing-Ab3dE9", true);                   // beside another target
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    {
        RowOutput rows(target.string());
        rows.stream() << "phrase\twords\tfrequency\n";
        rows.commit();
    }
    ::close(holder);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"rows.tsv", "rows.tsv.writing-Zz0000", "rows.tsv.writing-Qq1111",
                                           "rows.tsv.writing-longer-name", "other.tsv.writing-Ab3dE9"}));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "phrase\twords\tfrequency\n");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tallyweave::cli
