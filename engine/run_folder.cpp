/*
 * Makes a uniquely named folder per run and keeps an exclusive flock on a lock file inside it for
 * as long as the object owns the folder. Destruction or remove() deletes the tree and closes the
 * lock. removeStaleRunFolders() relies on that lock: a folder whose lock it can take without
 * waiting belongs to no living run.
 */
#include "engine/run_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/tally_file.h"

namespace tallyweave::engine {

namespace {

// Disk space a folder's files take, as far as they can be examined.
std::uint64_t spaceTaken(const std::filesystem::path& folder)
{
    std::uint64_t bytes = 0;
    std::error_code error;
    // The walk stops at its first error, so the total covers only what was reached; st_blocks
    // counts 512-byte units, giving space allocated rather than file length.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0)
            bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
    return bytes;
}

}  // namespace

RunFolder::RunFolder(const std::string& base, const std::string& prefix)
{
    std::string pattern = (std::filesystem::path(base) / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why the string's own
    // data is passed.
    if (!::mkdtemp(pattern.data()))
        throw TallyFileError(base, std::strerror(errno));
    m_path = pattern;
    // Locked under another name first, then named: a folder whose lock file is seen is
    // always locked while its run lives.
    const std::string lock = (std::filesystem::path(m_path) / kRunFolderLock).string();
    const std::string fresh = lock + ".new";
    m_lock = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // errno is saved before remove() can change it, and the half-made folder is deleted before the
    // error is thrown.
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), lock.c_str()) != 0) {
        const int error = errno;
        remove();
        throw TallyFileError(base, std::strerror(error));
    }
}

RunFolder::~RunFolder()
{
    remove();
}

RunFolder::RunFolder(RunFolder&& other) noexcept : m_path(std::move(other.m_path)), m_lock(other.m_lock)
{
    // With the path and lock cleared, the moved-from object's destructor removes nothing.
    other.m_path.clear();
    other.m_lock = -1;
}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::move(other.m_path);
        m_lock = other.m_lock;
        other.m_path.clear();
        other.m_lock = -1;
    }
    return *this;
}

void RunFolder::remove()
{
    if (!m_path.empty()) {
        removeFolderTree(m_path);
        m_path.clear();
    }
    if (m_lock >= 0) {
        ::close(m_lock);
        m_lock = -1;
    }
}

void removeFolderTree(const std::string& path)
{
    // Up to 20 attempts with no pause between them; an error after the last one is dropped.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!error)
            return;
    }
}

StaleFolders removeStaleRunFolders(const std::string& base)
{
    StaleFolders removed;
    std::error_code error;
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::filesystem::path folder = it->path();
        // is_directory follows a symlink, so links are excluded separately.
        if (folder.filename().string().rfind("tallyweave-", 0) != 0 || !it->is_directory(error) || it->is_symlink(error))
            continue;
        // O_NOFOLLOW refuses a lock file that is a symlink. A folder whose run died before its
        // rename holds only the .new file and is skipped here.
        const int lock = ::open((folder / kRunFolderLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0)
            continue;
        // Held while the folder goes, so that two runs never remove the same folder.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            // Measured before removal, so the bytes reported are those the folder took.
            removed.bytes += spaceTaken(folder);
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            ++removed.folders;
        }
        ::close(lock);
    }
    return removed;
}

std::string temporaryBase(const std::string& tempDir)
{
    if (!tempDir.empty())
        return tempDir;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

}  // namespace tallyweave::engine
