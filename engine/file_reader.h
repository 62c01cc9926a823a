// Reads a whole input file into memory in large blocks.
#pragma once

#include <cstddef>
#include <optional>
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

// Like readWholeFile(), but a file that holds more than `limit` bytes when it is opened is
// left unread: the answer is then empty, for the caller to read it some other time.
std::optional<std::variant<std::string, FileProblem>> readFileUpTo(const std::string& path,
                                                                   std::size_t limit,
                                                                   std::size_t blockSize = kDefaultReadBlock);

}  // namespace tallyweave::engine
