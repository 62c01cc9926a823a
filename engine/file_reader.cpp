#include "engine/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyweave::engine {

namespace {

FileProblem problem(const std::string& path, int error)
{
    return FileProblem{path, std::strerror(error)};
}

}  // namespace

std::optional<std::variant<std::string, FileProblem>> readFileUpTo(const std::string& path,
                                                                   std::size_t limit,
                                                                   std::size_t blockSize)
{
    if (blockSize == 0)
        blockSize = kDefaultReadBlock;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return problem(path, errno);

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return problem(path, error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return problem(path, EISDIR);
    }

    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }

    // The size is a hint only: the file may grow or shrink while it is read.
    std::string bytes;
    std::size_t capacity = blockSize;
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        capacity = static_cast<std::size_t>(info.st_size) + 1;
    bytes.resize(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const std::size_t want = std::min(blockSize, bytes.size() - used);
        const ssize_t got = ::read(fd, bytes.data() + used, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return problem(path, error);
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(used);
    return bytes;
}

std::variant<std::string, FileProblem> readWholeFile(const std::string& path, std::size_t blockSize)
{
    return *readFileUpTo(path, std::numeric_limits<std::size_t>::max(), blockSize);
}

}  // namespace tallyweave::engine
