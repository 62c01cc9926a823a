/*
 * Answers the file list's questions about paths through POSIX calls: type tests based on stat, an
 * attribute word built from lstat and the link's target, folder listings filtered by a wildcard
 * pattern, and a step-by-step listing of subfolders. Names are compared as sequences of
 * case-folded code points. Each byte that DecodeUtf8At rejects stands for a low-surrogate code of
 * its own, so names that are not UTF-8 still match. Paths reach the system only after
 * toSystemPath, called directly or through FolderSearchRefusal, has refused an empty path or one
 * holding a NUL. SubfolderListing owns one open directory handle, which it closes at the end of
 * the listing, on destruction and on move-assignment.
 */
#include "filelist/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <unicode/uchar.h>

namespace tallyweave::filelist {

namespace {

// The code a byte that is not part of valid UTF-8 stands for while names are compared: one
// of the low surrogates, which no valid UTF-8 holds, so it only ever matches itself.
char32_t strayCode(unsigned char byte)
{
    // Only bytes of 0x80 and above are ever rejected by the decoder, so the result lies in
    // 0xDC80..0xDCFF; for example, 0xE9 becomes 0xDCE9.
    return 0xDC00 + byte;
}

// The code points of a text, each folded to one case; a byte that is not part of valid
// UTF-8 counts as one character of its own.
std::u32string foldedCodes(std::string_view text)
{
    std::u32string codes;
    codes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // The byte is read before the call because DecodeUtf8At moves i, by one byte on failure or
        // by the whole sequence on success.
        if (const auto code = DecodeUtf8At(text, i))
            codes.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(*code), U_FOLD_CASE_DEFAULT)));
        else
            codes.push_back(strayCode(byte));
    }
    return codes;
}

// "*" any run, "?" exactly one code point, everything else itself.
bool globMatch(std::u32string_view pattern, std::u32string_view name)
{
    // Greedy match with backtracking to the last "*" only: star remembers where that "*" sits, and
    // resume remembers how much of the name it has swallowed so far.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::u32string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = n;
        } else if (star != std::u32string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Once the name is used up, only trailing stars may remain in the pattern, so "a*" matches "a"
    // but "a?" does not.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

// Paths reach the system as NUL-terminated text; one with a NUL inside names nothing.
bool toSystemPath(std::string_view path, std::string& out)
{
    // An empty path is refused as well, so every caller reports it the same way as a missing one.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    out.assign(path);
    return true;
}

bool statPath(std::string_view path, struct stat& st)
{
    std::string p;
    return toSystemPath(path, p) && ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::optional<char32_t> DecodeUtf8At(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // The lead byte gives the sequence length, the payload bits it carries, and the smallest code
    // that length may hold, which is how overlong forms such as C0 AF are caught.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text fails at its lead byte only, so the bytes after it
    // are decoded again on their own.
    if (i + length > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The result is refused when it is overlong, above the Unicode range, or a surrogate; in each
    // case i moves one byte so the caller sees the lead as a stray byte.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += length;
    return code;
}

bool IsExistingFile(std::string_view path)
{
    // A name holding "*" or "?" is refused before stat, so a real file named "star*name.txt" still
    // gives false here.
    if (path.find_first_of("*?") != std::string_view::npos)
        return false;
    struct stat st {};
    return statPath(path, st) && S_ISREG(st.st_mode);
}

bool IsFolder(std::string_view path)
{
    struct stat st {};
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(std::string_view path)
{
    struct stat st {};
    return statPath(path, st);
}

bool IsRootFolder(std::string_view path)
{
    return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

std::optional<std::uint32_t> AttributeWord(std::string_view path)
{
    // Trailing separators are dropped so that lstat looks at a link itself; "to-folder/" would
    // otherwise follow the link and lose the reparse bit. The root keeps its separators.
    if (!IsRootFolder(path)) {
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
    }
    std::string p;
    if (!toSystemPath(path, p))
        return std::nullopt;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    std::uint32_t word = 0;
    // A link keeps kReparsePoint and takes the rest of its bits from the target when stat can
    // follow it; a dangling link keeps its lstat data and so gets 1024 alone.
    if (S_ISLNK(st.st_mode)) {
        word |= attr::kReparsePoint;
        struct stat target {};
        if (::stat(p.c_str(), &target) == 0)
            st = target;
    }
    if (S_ISDIR(st.st_mode))
        word |= attr::kDirectory;
    if (S_ISREG(st.st_mode))
        word |= attr::kArchive;
    // The owner-write test is skipped while st still describes a link, since a link's own mode
    // bits say nothing about writing.
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        word |= attr::kReadOnly;
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "." and ".." are excluded because they name folders, not hidden entries.
    if (name.starts_with('.') && name != "." && name != "..")
        word |= attr::kHidden;
    return word;
}

namespace {

// A wildcard pattern folded once, for matching many names.
class Pattern {
public:
    explicit Pattern(std::string_view pattern) : m_codes(foldedCodes(pattern)) {}

    bool matches(std::string_view name) const
    {
        const std::u32string n = foldedCodes(name);
        if (globMatch(m_codes, n))
            return true;
        // A pattern ending in ".*" also matches the names without that dot, so "*.*", the
        // pattern for "every file", takes every file.
        std::u32string_view shorter(m_codes);
        // Worked example: "*.*" against "noext" fails, then "*" alone is tried and matches.
        // "*.txt" has no such retry.
        if (shorter.ends_with(U".*")) {
            shorter.remove_suffix(2);
            return globMatch(shorter, n);
        }
        return false;
    }

private:
    std::u32string m_codes;
};

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    return Pattern(pattern).matches(name);
}

std::vector<std::string> ListFilesInFolder(std::string_view folder, std::string_view pattern)
{
    std::vector<std::string> names;
    ListFilesInFolder(folder, pattern, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

void ListFilesInFolder(std::string_view folder, std::string_view pattern,
                       const std::function<bool(std::string_view name)>& each, const LeftOutName& leftOut)
{
    std::string prefix(folder);
    // The separator is added so that prefix + name forms the path, and so that "folder" and
    // "folder/" give the same listing.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    // Wildcard characters in the folder's own name are ordinary characters: only the pattern
    // has any.
    if (FolderSearchRefusal(prefix))
        return;
    // A folder that passed the access check may still fail to open, for example when it vanished
    // in between; no names are given then.
    DIR* dir = ::opendir(prefix.c_str());
    if (dir == nullptr)
        return;
    const Pattern wildcard(pattern);
    while (const dirent* entry = ::readdir(dir)) {
        // Entries the listing marks as folders are skipped without a stat and are never reported
        // to leftOut.
        if (entry->d_type == DT_DIR)
            continue;
        const std::string_view name(entry->d_name);
        if (!wildcard.matches(name))
            continue;
        // The rest is IsExistingFile for prefix + name, answered from the listing where it
        // can be: a regular file listed as one needs no further look.
        if (entry->d_type != DT_REG) {
            struct stat st {};
            // stat follows links, so a failure is reported only when lstat shows a link and the
            // error says its target is missing (ENOENT) or loops (ELOOP); any other failure drops
            // the name silently.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) {
                const int error = errno;
                struct stat link {};
                const bool isLink = ::fstatat(::dirfd(dir), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) == 0
                                    && S_ISLNK(link.st_mode);
                if (leftOut && isLink && (error == ENOENT || error == ELOOP))
                    leftOut(name, error == ELOOP ? LeftOutReason::LinkLoop : LeftOutReason::DanglingLink);
                continue;
            }
            if (!S_ISREG(st.st_mode)) {
                if (leftOut && !S_ISDIR(st.st_mode))
                    leftOut(name, LeftOutReason::NotRegular);
                continue;
            }
        }
        // The name-based checks come after the type checks, so a folder named "x?.txt" is skipped,
        // not reported.
        if (name.find_first_of("*?") != std::string_view::npos) {
            if (leftOut)
                leftOut(name, LeftOutReason::WildcardName);
            continue;
        }
        // kMaxPath counts the closing NUL, so the joined path must stay strictly below it.
        if (prefix.size() + name.size() >= kMaxPath) {
            if (leftOut)
                leftOut(name, LeftOutReason::PathTooLong);
            continue;
        }
        // The callback's false stops the read at once, and closedir below still runs.
        if (!each(name))
            break;
    }
    ::closedir(dir);
}

std::optional<std::string> FolderSearchRefusal(std::string_view folder)
{
    std::string p;
    // Only a NUL can make this fail, because the caller's prefix is never empty.
    if (!toSystemPath(folder, p))
        return std::error_code(ENOENT, std::generic_category()).message();
    // No file of a folder that may be read but not searched can be looked at.
    if (::faccessat(AT_FDCWD, p.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
}

bool HasUnsafeNameChar(std::string_view name)
{
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        // A rejected byte stands for its own value, so a lone 0x92 counts as code 146 and is
        // unsafe, while 0xE9 counts as 233 and is not.
        const char32_t code = DecodeUtf8At(name, i).value_or(byte);
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?')
            return true;
    }
    return false;
}

std::string_view LeftOutText(LeftOutReason reason)
{
    switch (reason) {
    case LeftOutReason::NotListable:
        return "the folder could not be listed";
    case LeftOutReason::UnsafeName:
        return "the folder's name holds a control character or \"?\"";
    case LeftOutReason::WildcardName:
        return "the file's name holds \"*\" or \"?\"";
    case LeftOutReason::PathTooLong:
        return "the path is longer than the system allows";
    case LeftOutReason::NotRegular:
        return "not a regular file";
    case LeftOutReason::DanglingLink:
        return "the symbolic link leads to nothing";
    case LeftOutReason::LinkLoop:
        return "the symbolic link leads round in a loop";
    }
    return {};
}

namespace {

std::string collapseSeparators(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        out += path[i];
        i += (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ? 2 : 1;
    }
    return out;
}

}  // namespace

std::string CleanPath(std::string_view path)
{
    // run is the count of leading separators; for an all-separator path find_first_not_of gives
    // npos, clamped to the size. For example, "/" gives 1 and "" gives 0.
    const std::size_t run = std::min(path.find_first_not_of('/'), path.size());
    // With fewer than two leading separators the path is only collapsed; "////server" instead gets
    // exactly "//" before "server".
    if (run < 2)
        return collapseSeparators(path);
    return "//" + collapseSeparators(path.substr(run));
}

std::optional<FolderId> FolderIdentity(std::string_view path)
{
    struct stat st {};
    if (!statPath(path, st) || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // Device and inode are read after links are followed, so two paths to the same folder compare
    // equal.
    return FolderId{st.st_dev, st.st_ino};
}

SubfolderListing::SubfolderListing(std::string_view folder)
{
    std::string p;
    if (!toSystemPath(folder, p)) {
        fail(ENOENT);
        return;
    }
    m_dir = ::opendir(p.c_str());
    if (m_dir == nullptr)
        fail(errno);
}

SubfolderListing::~SubfolderListing()
{
    if (m_dir != nullptr)
        ::closedir(static_cast<DIR*>(m_dir));
}

// The handle is moved out with exchange, so the source's destructor finds null and does not close
// it a second time.
SubfolderListing::SubfolderListing(SubfolderListing&& other) noexcept
    : m_dir(std::exchange(other.m_dir, nullptr)),
      m_status(other.m_status),
      m_reason(std::move(other.m_reason))
{
}

SubfolderListing& SubfolderListing::operator=(SubfolderListing&& other) noexcept
{
    // The handle already held is closed before it is replaced; a self-move is left alone so the
    // listing does not close itself.
    if (this != &other) {
        if (m_dir != nullptr)
            ::closedir(static_cast<DIR*>(m_dir));
        m_dir = std::exchange(other.m_dir, nullptr);
        m_status = other.m_status;
        m_reason = std::move(other.m_reason);
    }
    return *this;
}

std::optional<SubfolderListing::Subfolder> SubfolderListing::next()
{
    // Null here means never opened, already finished, or moved from; each of these gives nothing
    // on every call.
    if (m_dir == nullptr)
        return std::nullopt;
    DIR* dir = static_cast<DIR*>(m_dir);
    for (;;) {
        // readdir returns null both at the end and on an error; errno is cleared first so the two
        // can be told apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                fail(errno);
            ::closedir(dir);
            m_dir = nullptr;
            return std::nullopt;
        }
        // Only folders and what may lead to one need a look at their status.
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a subfolder and reports its target's
        // identity; a dangling link or a plain file is skipped.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
            continue;
        return Subfolder{entry->d_name, FolderId{st.st_dev, st.st_ino}};
    }
}

void SubfolderListing::fail(int error)
{
    // Permission errors map to Refused, a missing part or a file in the path to Missing, and
    // anything else (such as a name too long) to Failed, with the system's text kept in either
    // case.
    switch (error) {
    case EACCES:
    case EPERM:
        m_status = Status::Refused;
        break;
    case ENOENT:
    case ENOTDIR:
        m_status = Status::Missing;
        break;
    default:
        m_status = Status::Failed;
        break;
    }
    m_reason = std::error_code(error, std::generic_category()).message();
}

}  // namespace tallyweave::filelist
