#include "filelist/folder_walk.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "filelist/file_system.h"

namespace tallyweave::filelist {

namespace {

// A folder with exactly these attribute words (directory, system, hidden; the same plus
// reparse point) is neither listed nor searched, unless it is a root.
constexpr std::uint32_t kSkippedWord = attr::kDirectory | attr::kSystem | attr::kHidden;
constexpr std::uint32_t kSkippedLinkWord = kSkippedWord | attr::kReparsePoint;
constexpr std::uint32_t kHiddenArchiveWord = attr::kHidden | attr::kArchive;

struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept
    {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull
                                          ^ static_cast<std::uint64_t>(id.device));
    }
};

// One walk. The levels are worked one after another instead of by recursion: the list
// comes out the same, and each found folder is tested once, not once per level above it.
class Walk {
public:
    explicit Walk(WalkObserver& observer) : m_observer(observer) {}

    std::vector<std::string> run(std::vector<std::string> list, bool recursive)
    {
        std::vector<std::vector<std::string>> levels;
        levels.push_back(searchLevel(list, true));
        if (recursive) {
            // kWalkDeeper: the found folders are searched the same way, level by level.
            while (!m_stopped && !levels.back().empty())
                levels.push_back(searchLevel(levels.back(), false));
        }
        for (const auto& level : levels) {
            for (const std::string& folder : level) {               // kNextFound
                if (m_stopped)
                    return list;
                if (!IsFolder(folder))                               // kTestFound
                    continue;
                if (!pause())                                        // kYieldFound
                    return list;
                if (!searchable(folder, walk_steps::kTestFoundAttributes))
                    continue;
                list.push_back(folder);                              // kAppendToList
            }
        }
        return list;
    }

private:
    // Steps kStartFound to kAppendFound: the subfolders of every entry of one level, the
    // entries that can't be listed taken out of it.
    std::vector<std::string> searchLevel(std::vector<std::string>& level, bool firstLevel)
    {
        std::vector<std::string> found;                              // kStartFound
        for (std::size_t i = 0; i < level.size() && !m_stopped;) {  // kNextEntry
            const std::string entry = level[i];
            if (entry.size() >= kMaxPath) {                          // kTestEntry
                tellLeftOut(entry, LeftOutReason::PathTooLong);
                ++i;
                continue;
            }
            if (!IsFolder(entry)) {
                ++i;
                continue;
            }
            if (!pause())                                            // kYieldEntry
                break;
            if (!searchable(entry, walk_steps::kTestEntryAttributes)) {
                ++i;
                continue;
            }
            // Found folders were marked as known when they were found; an entry of the
            // caller's list is marked here, so it is searched once however often it is listed.
            if (firstLevel) {
                const auto id = FolderIdentity(entry);
                if (id && !m_known.insert(*id).second) {
                    ++i;
                    continue;
                }
            }
            if (listSubfolders(entry, found)) {
                ++i;
            } else {
                // Refused or gone: the first equal entry leaves the list and the entry
                // after this one moves up to index i.
                level.erase(std::find(level.begin(), level.end(), entry));
            }
        }
        return found;
    }

    // Appends the entry's acceptable subfolders to `found`. Returns false when the entry
    // must leave the list (listing refused, or the folder has gone).
    bool listSubfolders(const std::string& entry, std::vector<std::string>& found)
    {
        SubfolderListing listing(entry);                             // kOpenListing
        int step = walk_steps::kOpenListing;
        if (listing.status() == SubfolderListing::Status::Ok) {
            step = walk_steps::kNextSubfolder;
            while (const auto sub = listing.next()) {                // kNextSubfolder
                if (!pause())                                        // kYieldSubfolder
                    return true;
                const std::string& name = sub->name;                 // kTestName
                if (name == "." || name == "..")
                    continue;
                if (name.size() > kMaxName) {
                    tellLeftOut(entry + name + '/', LeftOutReason::PathTooLong);
                    continue;
                }
                if (HasUnsafeNameChar(name) || name.find('?') != std::string::npos) {
                    tellLeftOut(entry + name + '/', LeftOutReason::UnsafeName);
                    continue;
                }
                if (!m_known.insert(sub->id).second)
                    continue;
                found.push_back(entry + name + '/');                 // kAppendFound
            }
        }
        switch (listing.status()) {
        case SubfolderListing::Status::Ok:
            return true;
        case SubfolderListing::Status::Refused:
        case SubfolderListing::Status::Missing:
            tellLeftOut(entry, LeftOutReason::NotListable, listing.reason());
            return false;
        case SubfolderListing::Status::Failed:
            report(entry + ": " + listing.reason(), step);
            return true;
        }
        return true;
    }

    // A root is always searched; another folder unless its attribute word is 22 or 1046.
    // When the word can't be read, that is reported and the folder counts as searchable.
    bool searchable(const std::string& folder, int step)
    {
        if (IsRootFolder(folder))
            return true;
        const auto word = AttributeWord(folder);
        if (!word) {
            report(folder + ": its attributes could not be read", step);
            return true;
        }
        return *word != kSkippedWord && *word != kSkippedLinkWord;
    }

    bool pause()
    {
        m_observer.yield();
        if (m_observer.cancelled())
            m_stopped = true;
        return !m_stopped;
    }

    void report(std::string description, int step)
    {
        m_observer.failed(WalkFailure{std::move(description), step});
    }

    void tellLeftOut(const std::string& path, LeftOutReason reason, std::string systemReason = {})
    {
        m_observer.leftOut({CleanPath(path), reason, std::move(systemReason)});
    }

    WalkObserver& m_observer;
    std::unordered_set<FolderId, FolderIdHash> m_known;
    bool m_stopped = false;
};

bool keepGoing(WalkObserver& observer)
{
    observer.yield();
    return !observer.cancelled();
}

}  // namespace

std::string LeftOutDescription(const LeftOut& item)
{
    return item.systemReason.empty() ? std::string(LeftOutText(item.reason)) : item.systemReason;
}

std::vector<std::string> GetSubDirectories2016(std::vector<std::string> folders, bool recursive,
                                               WalkObserver& observer)
{
    return Walk(observer).run(std::move(folders), recursive);
}

void AddFolderTreeFiles(std::string_view folder, std::string_view pattern, const AppendPath& append,
                        WalkObserver& observer)
{
    // The root already ends in its separator; doubling it would make "//", which is not
    // the same folder name to every program.
    std::string start(folder);
    if (start.empty() || start.back() != '/')
        start += '/';
    const std::vector<std::string> folders = GetSubDirectories2016({std::move(start)}, true, observer);
    std::string path;
    bool stopped = false;
    for (const std::string& entry : folders) {
        if (stopped || !keepGoing(observer))
            return;
        const std::string_view dir(entry.data(), entry.size() - 1);
        if (entry.size() < kMaxPath && IsFolder(entry)) {
            if (auto refusal = FolderSearchRefusal(entry)) {
                observer.leftOut({CleanPath(entry), LeftOutReason::NotListable, std::move(*refusal)});
                continue;
            }
        }
        const auto leftOut = [&](std::string_view name, LeftOutReason reason) {
            observer.leftOut({CleanPath(std::string(dir).append(1, '/').append(name)), reason, {}});
        };
        // The names are taken while the folder is read, so the caller is answered between
        // two names even in a folder of a hundred thousand files.
        ListFilesInFolder(dir, pattern, [&](std::string_view name) {
            if (!keepGoing(observer)) {
                stopped = true;
                return false;
            }
            if (name.starts_with('~'))
                return true;
            // ListFilesInFolder keeps only names that pass IsExistingFile for this very
            // path, and only a name starting with "." can carry the hidden bit of 34.
            path.assign(dir).append(1, '/').append(name);
            if (name.starts_with('.')) {
                const auto word = AttributeWord(path);
                if (!word || *word == kHiddenArchiveWord)
                    return true;
            }
            append(CleanPath(path));
            return true;
        }, leftOut);
    }
}

}  // namespace tallyweave::filelist
