// The file-system queries behind the input file list: file and folder tests, the attribute
// word, wildcard listing, folder-name safety and path clean-up. Every system call of the
// folder walk is made here. The functions keep no state and are safe on any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweave::filelist {

// Bits of the attribute word.
namespace attr {
inline constexpr std::uint32_t kReadOnly = 1;
inline constexpr std::uint32_t kHidden = 2;
inline constexpr std::uint32_t kSystem = 4;
inline constexpr std::uint32_t kDirectory = 16;
inline constexpr std::uint32_t kArchive = 32;
inline constexpr std::uint32_t kReparsePoint = 1024;
}  // namespace attr

// Longest path the system accepts, counting the closing NUL, and longest single name.
inline constexpr std::size_t kMaxPath = 4096;
inline constexpr std::size_t kMaxName = 255;

// True when the path names a regular file, links followed. Needs no read permission.
// A path holding a wildcard character ("*" or "?") gives false.
bool IsExistingFile(std::string_view path);

// True when the path names a folder, links followed; false when it can't be looked at.
bool IsFolder(std::string_view path);

// True when the system can report the path's status. Never fails.
bool PathExists(std::string_view path);

// True for the root folder ("/", however many separators).
bool IsRootFolder(std::string_view path);

// The attribute word of a path: directory 16, hidden 2 when the name starts with ".",
// read-only 1 when the owner may not write, archive 32 for a regular file, reparse point
// 1024 for a symbolic link (whose other bits come from its target). A trailing "/" is
// ignored, so a link to a folder still counts as a link. Nothing when the path can't be
// looked at.
std::optional<std::uint32_t> AttributeWord(std::string_view path);

// True when the name matches a wildcard pattern: "*" any run of characters, "?" exactly
// one, letters compared without regard to case. "*.*" matches every name, also one without
// a dot.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Why a folder or file the user may have wanted is left out of a listing or a folder walk.
enum class LeftOutReason {
    NotListable,    // the folder may not be listed or searched, or has gone
    UnsafeName,     // a folder whose name holds a control character or "?"
    WildcardName,   // a file whose name holds "*" or "?", which no file test accepts
    PathTooLong,    // the path reaches the system's limit
    NotRegular,     // a named pipe, a device or a socket
    DanglingLink,   // a symbolic link to nothing
    LinkLoop,       // a symbolic link that leads round in a loop
};

// The reason in words, for a user: "the folder could not be listed", ...
std::string_view LeftOutText(LeftOutReason reason);

// Receives a name that a listing left out and why.
using LeftOutName = std::function<void(std::string_view name, LeftOutReason reason)>;

// The plain names of the files in a folder that match the pattern ("*." + extension, or
// "*.*"), in the order the system lists them: hidden files included, folders and anything
// that is not a regular file left out. Names need not be UTF-8: a byte that is not part of
// valid UTF-8 matches only itself (or "?"). "*" and "?" in the folder's own path are plain
// characters. A folder that can't be listed gives no names.
std::vector<std::string> ListFilesInFolder(std::string_view folder, std::string_view pattern);

// The same names, handed to `each` one at a time while the folder is read, so a caller can
// answer its user between two names of a very large folder. `each` returns false to stop.
// A matching name that fails the file test all the same (its name holds a wildcard
// character, its path is too long, it is no regular file, or a symbolic link that leads
// nowhere or round in a loop) goes to `leftOut`, when given; folders and links to them do not.
void ListFilesInFolder(std::string_view folder, std::string_view pattern,
                       const std::function<bool(std::string_view name)>& each,
                       const LeftOutName& leftOut = {});

// Why the files of a folder can't be listed and looked at, in the system's words
// ("Permission denied"), or nothing when they can.
std::optional<std::string> FolderSearchRefusal(std::string_view folder);

// True when a folder name holds a character below 32, from 127 to 159, or a "?". A byte
// that is not part of valid UTF-8 counts as the character of its own code (so 0x92 is
// unsafe and 0xE9 is not). An empty name gives false.
bool HasUnsafeNameChar(std::string_view name);

// Decodes the UTF-8 sequence at text[i] and moves i past it. A byte that starts no valid
// sequence (malformed, cut off, overlong, a surrogate) gives nothing and i moves one byte.
std::optional<char32_t> DecodeUtf8At(std::string_view text, std::size_t& i);

// Collapses doubled separators. A path not starting with "/" has each "//" replaced by
// "/" in one left-to-right pass whose pairs do not overlap (so "///" becomes "//"). A
// path starting with one "/" keeps it; one starting with a run of two or more gets
// exactly "//" in front of the rest, which is cleaned the same way.
std::string CleanPath(std::string_view path);

// Identity of a folder on this machine, the same through every path and link.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FolderId&, const FolderId&) = default;
};

// The identity of the folder a path names, links followed; nothing when it isn't one.
std::optional<FolderId> FolderIdentity(std::string_view path);

// Reads the direct subfolders of one folder (links to folders included, "." and ".."
// among them), in the order the system lists them. Move-only; closes the listing when
// destroyed.
class SubfolderListing {
public:
    enum class Status {
        Ok,        // open, or ended normally
        Refused,   // permission denied
        Missing,   // the folder or a part of its path does not exist or is no folder
        Failed,    // any other failure; reason() tells what
    };

    struct Subfolder {
        std::string name;
        FolderId id;
    };

    explicit SubfolderListing(std::string_view folder);
    ~SubfolderListing();
    SubfolderListing(SubfolderListing&& other) noexcept;
    SubfolderListing& operator=(SubfolderListing&& other) noexcept;
    SubfolderListing(const SubfolderListing&) = delete;
    SubfolderListing& operator=(const SubfolderListing&) = delete;

    // The next subfolder; nothing at the end or after a failure (see status()).
    std::optional<Subfolder> next();

    Status status() const { return m_status; }
    // The system's one-line description of the failure; empty while status() is Ok.
    const std::string& reason() const { return m_reason; }

private:
    void fail(int error);

    void* m_dir = nullptr;   // DIR*, kept out of this header
    Status m_status = Status::Ok;
    std::string m_reason;
};

}  // namespace tallyweave::filelist
