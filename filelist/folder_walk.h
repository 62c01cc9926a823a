// The breadth-first folder walk and the folder command's file gathering on top of it.
// Runs on the caller's thread and talks back through one WalkObserver: yields, failures,
// cancellation. Holds no state between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filelist/file_system.h"

namespace tallyweave::filelist {

// Location text of the walk in the error box.
inline constexpr std::string_view kWalkLocation =
    "in Corvane2021/08/31.AddFolder.GetSubDirectories2016 ";

// The walk's steps, numbered in their order; a reported failure names the step it broke in.
namespace walk_steps {
inline constexpr int kStartFound = 100;            // start the list of found folders
inline constexpr int kNextEntry = 102;             // take the next entry of the list
inline constexpr int kTestEntry = 104;             // a folder, shorter than the path limit?
inline constexpr int kYieldEntry = 106;
inline constexpr int kTestEntryAttributes = 108;   // root, or attribute word not 22 / 1046?
inline constexpr int kOpenListing = 110;           // open the entry's subfolder listing
inline constexpr int kNextSubfolder = 112;         // read the next subfolder
inline constexpr int kYieldSubfolder = 114;
inline constexpr int kTestName = 116;              // length, unsafe characters, "?", "." / ".."
inline constexpr int kAppendFound = 118;           // entry + name + "/" to the found folders
inline constexpr int kWalkDeeper = 120;            // the same for the found folders
inline constexpr int kNextFound = 122;             // take the next found folder
inline constexpr int kTestFound = 124;             // still a folder?
inline constexpr int kYieldFound = 126;
inline constexpr int kTestFoundAttributes = 128;   // root, or attribute word not 22 / 1046?
inline constexpr int kAppendToList = 130;          // append it to the list
}  // namespace walk_steps

// An unexpected failure of the walk, for the error box.
struct WalkFailure {
    std::string description;   // one line: the path and the system's reason
    int step = 0;              // one of walk_steps
    std::string_view location = kWalkLocation;
};

// A folder or file that a walk leaves out though the user may have wanted it.
struct LeftOut {
    std::string path;          // a folder's ends in "/"
    LeftOutReason reason;
    std::string systemReason;  // the system's own words, when it gave some ("Permission denied")

    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

// Why it was left out, in one line for a user: the system's words, else LeftOutText().
std::string LeftOutDescription(const LeftOut& item);

// What a walk tells its caller while it runs. Every member has a do-nothing default.
class WalkObserver {
public:
    virtual ~WalkObserver() = default;
    // Called at the walk's yield points, often (up to once per folder or file), so it
    // must be cheap: a window lets its event queue run only when enough time has passed.
    virtual void yield() {}
    // An unexpected failure; the walk goes on with the step after the failed one.
    virtual void failed(const WalkFailure& failure) { (void)failure; }
    // Asked at every yield point; true ends the walk at once.
    virtual bool cancelled() { return false; }
    // A folder or file left out; the walk goes on. What the rules leave out on purpose
    // (names starting with "~", hidden files the owner may write, a folder met before, "."
    // and "..") is not told.
    virtual void leftOut(const LeftOut& item) { (void)item; }
};

// Returns the folder list (entries ending in "/") followed by every folder below its
// entries, breadth-first: all children of the first level grouped by parent in the
// parents' order, then all grandchildren, and so on; each parent's children in the order
// the system lists them. Without `recursive` only the children are added.
//
// Skipped with everything below them: subfolders whose name is too long, holds an unsafe
// character or "?", or is "." or "..", and folders whose attribute word is exactly 22 or
// 1046 unless they are a root (an entry of the given list with such a word stays, but is
// not searched). An entry that is no folder, or whose path reaches the path limit, stays
// but is not searched. An entry whose listing is refused or whose path has gone away is
// removed from the list (the first equal entry) and told as left out, not as a failure.
// Any other failure to list an entry is reported and ends that entry's listing; what was
// found stays. No folder is searched twice, and none is added twice, however links lead back
// to it. Names that are not UTF-8 are taken like any other.
std::vector<std::string> GetSubDirectories2016(std::vector<std::string> folders, bool recursive,
                                               WalkObserver& observer);

// Receives one path of the input file list.
using AppendPath = std::function<void(const std::string& path)>;

// Appends every file of a folder tree that matches the pattern ("*." + extension, or
// "*.*"), folder by folder in the walk's order and within a folder in listing order.
// Skips names starting with "~", anything that is not an existing file, and files whose
// attribute word is exactly 34 (hidden and archive, owner may write). Each path passes
// through CleanPath. `folder` is given as a folder browser gives it: "/" for the root,
// any other folder without a trailing "/" (one there does no harm); "*" and "?" in it are
// plain characters. Folders whose files can't be looked at, and matching files that fail
// the file test, are told as left out.
void AddFolderTreeFiles(std::string_view folder, std::string_view pattern, const AppendPath& append,
                        WalkObserver& observer);

}  // namespace tallyweave::filelist
