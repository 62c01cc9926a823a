// A run's private folder for its temporary files, locked (an flock on a file inside it) for as
// long as the run lives, so that a later run can tell a folder left by a run that was killed
// from one in use, and remove it.
#pragma once

#include <cstdint>
#include <string>

namespace tallyweave::engine {

// Name of the lock file inside a run's folder.
inline constexpr const char* kRunFolderLock = ".tallyweave-lock";

class RunFolder {
public:
    RunFolder() = default;
    // Makes `base`/`prefix`XXXXXX and locks it. Throws TallyFileError naming `base`.
    RunFolder(const std::string& base, const std::string& prefix);
    // Removes the folder with everything in it.
    ~RunFolder();
    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&& other) noexcept;

    const std::string& path() const { return m_path; }
    bool empty() const { return m_path.empty(); }
    // Removes the folder now (removeFolderTree()) and gives up its lock.
    void remove();

private:
    std::string m_path;
    int m_lock = -1;
};

// Removes a folder with everything in it; what could not be removed is tried again a few
// times, as files may still be coming from threads that have not stopped yet.
void removeFolderTree(const std::string& path);

struct StaleFolders {
    std::size_t folders = 0;
    std::uint64_t bytes = 0;  // the disk space they took
};

// Removes, in `base`, the folders whose names start with "tallyweave-" and that hold a run's
// lock file which no run holds: folders left by runs that were killed. Folders of runs still
// going, and folders without a lock file, are left alone.
StaleFolders removeStaleRunFolders(const std::string& base);

// The temporary folder of a run given `tempDir`: itself, else $TMPDIR, else /tmp.
std::string temporaryBase(const std::string& tempDir);

}  // namespace tallyweave::engine
