// Reads a whole input file into memory in large blocks.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "engine/file_problem.h"

namespace tallyweave::engine {

inline constexpr std::size_t kDefaultReadBlock = 1 << 20;

// Returns the file's bytes, or a FileProblem with the system's reason when the path cannot be
// opened or read (missing, a folder, access refused, an I/O error). A file that shrinks while
// it is read gives the bytes that were there.
std::variant<std::string, FileProblem> readWholeFile(const std::string& path,
                                                     std::size_t blockSize = kDefaultReadBlock);

}  // namespace tallyweave::engine
