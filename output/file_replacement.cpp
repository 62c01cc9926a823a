#include "output/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QFileInfo>
#include <QRandomGenerator>

namespace tallyweave::output {
namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder lets no new file be made there, or lets none replace the target.
bool folderRefuses(int error)
{
    return error == EACCES || error == EPERM;
}

// Follows symbolic links, at most 128 of them, as a save that replaces the file a link leads to.
QString linkTarget(const QString& path)
{
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// Opens the existing target to be written in place: emptied, never created.
int openInPlace(const QByteArray& target)
{
    return ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the file `from` into the open file `to`; returns 0 or the system's error.
int copyInto(const QByteArray& from, int to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    ::close(in);
    return error;
}

}  // namespace

FileReplacement::FileReplacement(QString path) : m_path(std::move(path)) {}

FileReplacement::~FileReplacement()
{
    cancel();
}

Status FileReplacement::open()
{
    m_target = QFile::encodeName(linkTarget(m_path));
    struct stat target {};
    m_targetExists = ::stat(m_target.constData(), &target) == 0;
    if (m_targetExists && S_ISDIR(target.st_mode))
        return Status::failure(systemReason(EISDIR));
    // As the user the program runs as, not as whoever started it.
    if (m_targetExists && ::faccessat(AT_FDCWD, m_target.constData(), W_OK, AT_EACCESS) != 0)
        return Status::failure(systemReason(errno));
    // A device or a named pipe is written to, never replaced by a file.
    if (m_targetExists && !S_ISREG(target.st_mode))
        return inPlace(0);

    // The temporary file takes the old file's permissions; a new file gets the usual ones.
    const mode_t mode = m_targetExists ? 0600 : 0666;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        QByteArray name = m_target + '.' + QByteArray::number(QRandomGenerator::global()->generate() & 0xffffff, 16);
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = errno;
        if (fd >= 0)
            m_temporary = name;
        else if (error != EEXIST)
            break;
    }
    if (fd < 0)
        return folderRefuses(error) ? inPlace(error) : Status::failure(systemReason(error));
    if (m_targetExists)
        ::fchmod(fd, target.st_mode & 07777);
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        removeTemporary();
        return Status::failure(m_file.errorString());
    }
    return Status::success();
}

Status FileReplacement::inPlace(int refusal)
{
    if (!m_targetExists)
        return Status::failure(systemReason(refusal));
    const int fd = openInPlace(m_target);
    if (fd < 0)
        return Status::failure(systemReason(errno));
    m_inPlace = true;
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Status::failure(m_file.errorString());
    }
    return Status::success();
}

Status FileReplacement::commit()
{
    if (!m_file.isOpen())
        return Status::failure(QStringLiteral("The file is not open."));
    // A device or a pipe written in place may not be synchronised (EINVAL); that is no failure.
    if (!m_file.flush() || (::fsync(m_file.handle()) != 0 && errno != EINVAL)) {
        const QString reason = m_file.error() != QFileDevice::NoError ? m_file.errorString() : systemReason(errno);
        cancel();
        return Status::failure(reason);
    }
    m_file.close();
    if (m_inPlace)
        return Status::success();
    if (::rename(m_temporary.constData(), m_target.constData()) == 0) {
        m_temporary.clear();
        return Status::success();
    }
    const int refusal = errno;
    if (!folderRefuses(refusal) || !m_targetExists) {
        removeTemporary();
        return Status::failure(systemReason(refusal));
    }
    // The folder lets the new file be made but not put in place of the old one: a sticky folder
    // where the old file is another user's. What was written goes into the old file itself.
    const int fd = openInPlace(m_target);
    if (fd < 0) {
        removeTemporary();
        return Status::failure(systemReason(refusal));
    }
    int error = copyInto(m_temporary, fd);
    if (::fsync(fd) != 0 && error == 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    removeTemporary();
    return error == 0 ? Status::success() : Status::failure(systemReason(error));
}

void FileReplacement::cancel()
{
    if (m_file.isOpen())
        m_file.close();
    removeTemporary();
}

void FileReplacement::removeTemporary()
{
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
}

}  // namespace tallyweave::output
