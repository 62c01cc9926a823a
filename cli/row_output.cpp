#include "cli/row_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filelist/escaped_path.h"

namespace tallyweave::cli {

// Hands every write straight to the file descriptor; throws when one fails.
class RowOutput::Buffer final : public std::streambuf {
public:
    Buffer(const RowOutput& owner, int fd) : m_owner(owner), m_fd(fd) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override
    {
        for (std::streamsize done = 0; done < size;) {
            const ssize_t wrote = ::write(m_fd, data + done, static_cast<std::size_t>(size - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                m_owner.fail(wrote < 0 ? errno : ENOSPC);
            done += wrote;
        }
        return size;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

private:
    const RowOutput& m_owner;
    int m_fd;
};

RowOutput::RowOutput() : m_fd(STDOUT_FILENO), m_buffer(std::make_unique<Buffer>(*this, m_fd)), m_stream(m_buffer.get())
{
    // A failure in the buffer reaches the caller as it was thrown.
    m_stream.exceptions(std::ios::badbit);
}

namespace {

constexpr std::string_view kWritingSuffix = ".writing-";

// Removes the files beside `path` that runs killed while writing it left: named as ours
// (`path`.writing-XXXXXX), not locked by a run that still writes, and not just made (a run
// locks its file right after making it, so a file some seconds old is not waiting for it).
void removeUnfinished(const std::string& path)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string prefix = target.filename().string() + std::string(kWritingSuffix);
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.rfind(prefix, 0) != 0)
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status {};
        const bool old = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_mtime + 2 < ::time(nullptr);
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

}  // namespace

RowOutput::RowOutput(std::string path) : m_path(std::move(path)), m_stream(nullptr)
{
    removeUnfinished(m_path);
    m_temporary = m_path + std::string(kWritingSuffix) + "XXXXXX";
    m_fd = ::mkstemp(m_temporary.data());
    if (m_fd < 0) {
        const int error = errno;
        m_temporary.clear();
        fail(error);
    }
    // Held while the rows are written: a later run removes the file only once nobody does.
    ::flock(m_fd, LOCK_EX);
    // As a file newly made at `path` would be: what the umask allows of rw-rw-rw-.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd, 0666 & ~mask);
    m_buffer = std::make_unique<Buffer>(*this, m_fd);
    m_stream.rdbuf(m_buffer.get());
    m_stream.exceptions(std::ios::badbit);
}

RowOutput::~RowOutput()
{
    if (m_path.empty())
        return;
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void RowOutput::commit()
{
    m_stream.flush();
    if (m_path.empty())
        return;
    const int fd = m_fd;
    m_fd = -1;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail(error);
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        fail(errno);
    m_committed = true;
}

void RowOutput::fail(int error) const
{
    const std::string where = m_path.empty() ? "" : " to " + filelist::escaped(m_path);
    throw RowsNotWritten("cannot write the rows" + where + ": " + std::strerror(error));
}

}  // namespace tallyweave::cli
