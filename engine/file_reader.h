// Reads input files in large blocks. Only regular files are read: a named pipe, a device or a
// socket would block the run or never end. A file whose size changes while it is read is
// reported, and what was read still counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "engine/file_problem.h"

namespace tallyweave::engine {

inline constexpr std::size_t kDefaultReadBlock = 1 << 20;

// Called after every block read with the path and the bytes read from it so far. Tests use
// it to change a file in the middle of a read.
using ReadHook = std::function<void(const std::string& path, std::uint64_t bytesRead)>;

inline constexpr const char* kNotRegularFile = "not a regular file";
inline constexpr const char* kChangedWhileRead = "changed while it was read";

// An open input file, read from its start in consecutive pieces.
class InputFile {
public:
    // Opens a regular file. Anything else gives a problem with the system's reason (missing,
    // a folder, access refused) or kNotRegularFile; opening never blocks.
    static std::variant<InputFile, FileProblem> open(const std::string& path);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& path() const { return m_path; }
    // The size when the file was opened.
    std::uint64_t size() const { return m_size; }
    std::uint64_t bytesRead() const { return m_offset; }
    bool atEnd() const { return m_atEnd; }

    // Appends up to `want` further bytes to out, `blockSize` at a time. Returns a problem with
    // the system's reason when reading fails.
    std::optional<FileProblem> read(std::string& out, std::size_t want, std::size_t blockSize,
                                    const ReadHook& hook = {});
    // Starts reading again from the first byte.
    void rewind();
    // Once the end is reached: kChangedWhileRead when the bytes read differ from the size at open.
    std::optional<FileProblem> changed() const;

private:
    InputFile(int fd, std::string path, std::uint64_t size) : m_fd(fd), m_path(std::move(path)), m_size(size) {}

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_offset = 0;
    bool m_atEnd = false;
};

// The bytes of a whole file. `problem` is set when the file could not be read (`unreadable`:
// nothing of it counts) or changed while it was read (its bytes still count).
struct FileBytes {
    std::string bytes;
    std::optional<FileProblem> problem;
    bool unreadable = false;
};

FileBytes readWholeFile(const std::string& path, std::size_t blockSize = kDefaultReadBlock,
                        const ReadHook& hook = {});

// Like readWholeFile(), but a file that holds more than `limit` bytes when it is opened is
// left unread: the answer is then empty, for the caller to read it some other way.
std::optional<FileBytes> readFileUpTo(const std::string& path, std::size_t limit,
                                      std::size_t blockSize = kDefaultReadBlock, const ReadHook& hook = {});

// The sizes of the files added up, for progress and planning: a file whose size cannot be
// asked adds nothing (it is reported when it is read). Ends early, with what it has, once
// `stop` (when given) says so; it is asked before each file.
std::uint64_t filesSize(std::span<const std::string> paths, const std::function<bool()>& stop = {});

}  // namespace tallyweave::engine
