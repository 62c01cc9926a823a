// Test helper: walks one folder as whichever user runs it and prints, one per line,
//   user <uid>
//   folder <entry>        the folder list of the walk, in order
//   file <path>           the paths the folder command would append, in order
//   failure <step> <location><description>
//   leftout <path> <why>  a folder or file the walk left out, as the user would be told
// with a tab between the fields.
// Usage: tallyweave_walk_probe [--max-open-files N] [--pattern P] FOLDER
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filelist/folder_walk.h"

namespace {

using namespace tallyweave::filelist;

class PrintingObserver final : public WalkObserver {
public:
    void failed(const WalkFailure& failure) override
    {
        std::printf("failure\t%d\t%.*s%s\n", failure.step, static_cast<int>(failure.location.size()),
                    failure.location.data(), failure.description.c_str());
    }
    void leftOut(const LeftOut& item) override
    {
        std::printf("leftout\t%s\t%s\n", item.path.c_str(), LeftOutDescription(item).c_str());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    std::string pattern = "*.*";
    long maxOpenFiles = -1;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pattern" && i + 1 < argc)
            pattern = argv[++i];
        else if (arg == "--max-open-files" && i + 1 < argc)
            maxOpenFiles = std::atol(argv[++i]);
        else
            folder = arg;
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: tallyweave_walk_probe [--max-open-files N] [--pattern P] FOLDER\n");
        return 2;
    }
    std::printf("user\t%u\n", static_cast<unsigned>(::geteuid()));
    std::fflush(stdout);
    if (maxOpenFiles >= 0) {
        const rlimit limit{static_cast<rlim_t>(maxOpenFiles), static_cast<rlim_t>(maxOpenFiles)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    PrintingObserver observer;
    const std::string start = folder.ends_with('/') ? folder : folder + "/";
    for (const std::string& entry : GetSubDirectories2016({start}, true, observer))
        std::printf("folder\t%s\n", entry.c_str());
    AddFolderTreeFiles(folder, pattern, [](const std::string& path) { std::printf("file\t%s\n", path.c_str()); },
                       observer);
    return 0;
}
