// Test support: a folder tree built in a fresh temporary folder that any user may enter,
// removed again at the end, and the order in which the system lists a folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallyweave::filelist::testing {

class TempTree {
public:
    TempTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallyweave-tree-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        // Another user (the unprivileged walk) must be able to enter it.
        ::chmod(m_root.c_str(), 0755);
    }
    ~TempTree() { removeTree(m_root); }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root folder, without a trailing "/".
    const std::string& root() const { return m_root; }
    std::string path(const std::string& relative) const { return m_root + "/" + relative; }

    std::string dir(const std::string& relative, mode_t mode = 0755) const
    {
        const std::string p = path(relative);
        if (::mkdir(p.c_str(), 0755) != 0)
            throw std::runtime_error("mkdir failed: " + p);
        ::chmod(p.c_str(), mode);
        return p;
    }

    std::string file(const std::string& relative, const std::string& text = "x", mode_t mode = 0644) const
    {
        const std::string p = path(relative);
        std::ofstream(p, std::ios::binary) << text;
        if (::chmod(p.c_str(), mode) != 0)
            throw std::runtime_error("file not made: " + p);
        return p;
    }

    std::string link(const std::string& relative, const std::string& target) const
    {
        const std::string p = path(relative);
        if (::symlink(target.c_str(), p.c_str()) != 0)
            throw std::runtime_error("symlink failed: " + p);
        return p;
    }

    // The names in a folder (without "." and ".."), in the order the system lists them.
    static std::vector<std::string> listed(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr)
            throw std::runtime_error("cannot list " + folder);
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
        return names;
    }

private:
    // Removes a tree by relative names, so folders deeper than the path limit and folders
    // without permissions go too.
    static void removeAt(int parent, const char* name)
    {
        struct stat st {};
        if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(parent, name, 0);
            return;
        }
        ::fchmodat(parent, name, 0755, 0);
        const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0)
            return;
        DIR* d = ::fdopendir(fd);
        if (d == nullptr) {
            ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        for (const std::string& n : names)
            removeAt(::dirfd(d), n.c_str());
        ::closedir(d);
        ::unlinkat(parent, name, AT_REMOVEDIR);
    }

    static void removeTree(const std::string& root) { removeAt(AT_FDCWD, root.c_str()); }

    std::string m_root;
};

}  // namespace tallyweave::filelist::testing
