/*
 * Opens only regular files, never blocking on pipes or devices, reads them in blocks into a
 * growing string, and turns every system failure into a FileProblem carrying strerror's text.
 * InputFile owns one descriptor and tracks how many bytes it has read. Once its end is reached,
 * changed() compares that count with the size taken at open. readFileUpTo opens the file, applies
 * the size limit, reads to the end and turns failures into FileBytes marked unreadable.
 * readWholeFile is the same with no limit, and filesSize only asks sizes without opening anything.
 */
#include "engine/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>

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

std::variant<InputFile, FileProblem> InputFile::open(const std::string& path)
{
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all; say what it is rather than the system's puzzle.
        struct stat info {};
        // Only an ENXIO on a path that exists and is not a regular file gets the plain reason;
        // every other open failure keeps the system's own message.
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return FileProblem{path, kNotRegularFile};
        return problem(path, error);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return problem(path, error);
    }
    // The type is checked on the opened descriptor, so it describes what will be read. A folder is
    // reported with the EISDIR reason, any other kind with kNotRegularFile.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return problem(path, EISDIR);
        return FileProblem{path, kNotRegularFile};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // The size taken here is what changed() later compares against the bytes actually read.
    return InputFile(fd, path, static_cast<std::uint64_t>(info.st_size));
}

// The moved-from object is left with descriptor -1, so only one of the two ever closes it.
InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_size(other.m_size),
      m_offset(other.m_offset), m_atEnd(other.m_atEnd)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this check, a self-move would close the descriptor it then keeps.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_size = other.m_size;
        m_offset = other.m_offset;
        m_atEnd = other.m_atEnd;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<FileProblem> InputFile::read(std::string& out, std::size_t want, std::size_t blockSize,
                                           const ReadHook& hook)
{
    if (blockSize == 0)
        blockSize = kDefaultReadBlock;
    std::size_t used = out.size();
    // The buffer grows by doubling but never past target. With out empty, want 100 and blockSize
    // 64, it first grows to 64; after 64 bytes the block is 36 and it grows to 100.
    const std::size_t target = used + want;
    while (!m_atEnd && used < target) {
        const std::size_t block = std::min(blockSize, target - used);
        if (out.size() < used + block)
            out.resize(std::min(target, std::max(used + block, out.size() * 2)));
        const ssize_t got = ::read(m_fd, out.data() + used, block);
        if (got < 0) {
            // An interrupted read is retried. Any other error trims out to the bytes read so far,
            // including earlier blocks of this call.
            if (errno == EINTR)
                continue;
            const int error = errno;
            out.resize(used);
            return problem(m_path, error);
        }
        // A zero-byte read marks the end; later calls then append nothing.
        if (got == 0) {
            m_atEnd = true;
            break;
        }
        used += static_cast<std::size_t>(got);
        m_offset += static_cast<std::uint64_t>(got);
        if (hook)
            hook(m_path, m_offset);
    }
    // Cuts off the part grown but not filled, for example after a short read or at the end.
    out.resize(used);
    return std::nullopt;
}

void InputFile::rewind()
{
    ::lseek(m_fd, 0, SEEK_SET);
    m_offset = 0;
    m_atEnd = false;
}

std::optional<FileProblem> InputFile::changed() const
{
    // Reports only after the end is seen, and only when the byte count differs from the size at
    // open.
    if (m_atEnd && m_offset != m_size)
        return FileProblem{m_path, kChangedWhileRead};
    return std::nullopt;
}

std::optional<FileBytes> readFileUpTo(const std::string& path, std::size_t limit, std::size_t blockSize,
                                      const ReadHook& hook)
{
    auto opened = InputFile::open(path);
    if (auto* failure = std::get_if<FileProblem>(&opened))
        return FileBytes{{}, std::move(*failure), true};
    InputFile& file = std::get<InputFile>(opened);
    // A file over the limit gives no answer at all, and its descriptor is closed as `opened` goes
    // out of scope.
    if (file.size() > limit)
        return std::nullopt;

    FileBytes result;
    // One byte more than the size, so that the end is seen without growing the buffer.
    result.bytes.reserve(static_cast<std::size_t>(file.size()) + 1);
    while (!file.atEnd()) {
        // Up to the room reserved, then (for a file that grew) twice as much each time.
        const std::size_t room = result.bytes.capacity() - result.bytes.size();
        // For an unchanged 10-byte file, the first read asks for at least 11 bytes, gets 10, then
        // a zero read ends the loop. A grown file asks for at least blockSize or its current
        // length.
        const std::size_t want = room > 0 ? room : std::max(blockSize, result.bytes.size());
        if (auto failure = file.read(result.bytes, want, blockSize, hook)) {
            // Bytes already read are dropped, so nothing of an unreadable file is counted.
            result.bytes.clear();
            result.problem = std::move(failure);
            result.unreadable = true;
            return result;
        }
    }
    result.problem = file.changed();
    return result;
}

FileBytes readWholeFile(const std::string& path, std::size_t blockSize, const ReadHook& hook)
{
    // With the largest limit, readFileUpTo never returns empty, so the dereference always has a
    // value.
    return *readFileUpTo(path, std::numeric_limits<std::size_t>::max(), blockSize, hook);
}

std::uint64_t filesSize(std::span<const std::string> paths, const std::function<bool()>& stop)
{
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        if (stop && stop())
            break;
        std::error_code unknown;
        // The error_code overload reports a failure instead of throwing, and such a file adds 0.
        const std::uint64_t size = std::filesystem::file_size(path, unknown);
        total += unknown ? 0 : size;
    }
    return total;
}

}  // namespace tallyweave::engine
