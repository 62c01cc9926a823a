// What the two folder-walk benchmarks share: the tree they walk (100,000 small files in 20 x
// 50 folders, every tenth a markdown file, so a pattern has something to leave out) and their
// command line, [--runs N] [FOLDER].
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tallyweave::bench {

inline constexpr int kTopFolders = 20;
inline constexpr int kSubFolders = 50;
inline constexpr int kFilesPerFolder = 100;

inline void buildWalkTree(const std::filesystem::path& root)
{
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const std::filesystem::path folder =
                root / ("part" + std::to_string(top)) / ("chapter" + std::to_string(sub));
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                const char* ext = f % 10 == 9 ? ".md" : ".txt";
                std::ofstream(folder / ("page" + std::to_string(f) + ext)) << "x\n";
            }
        }
    }
}

struct WalkBenchArguments {
    int runs = 5;
    std::string folder;  // empty: build a tree of our own
};

inline WalkBenchArguments walkBenchArguments(int argc, char** argv)
{
    WalkBenchArguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            arguments.runs = std::max(1, std::atoi(argv[++i]));
        else
            arguments.folder = arg;
    }
    return arguments;
}

}  // namespace tallyweave::bench
