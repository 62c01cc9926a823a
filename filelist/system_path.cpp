/*
 * Converts paths between raw system bytes and the QString form the window holds. pathFromSystem
 * keeps valid UTF-8 as text and turns every other byte into the unit kStrayBase plus that byte;
 * pathToSystem reverses both, so the round trip returns the same bytes, while pathForDisplay only
 * swaps lone surrogates for U+FFFD. pathFromUrl and absolutePathFromArgument feed raw bytes into
 * pathFromSystem. recoverShownPath works from the other side, for a path that already holds
 * U+FFFD, and rebuilds it one component at a time with lstat and a folder scan. No state is
 * shared; each function works only on its arguments and the file system.
 */
#include "filelist/system_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QUrl>

#include "filelist/file_system.h"

namespace tallyweave::filelist {

namespace {

// A stray byte b is held as kStrayBase + b, so byte 0xE9 becomes U+DCE9; isStray accepts only
// offsets 0x80 to 0xFF above the base.
constexpr char16_t kStrayBase = 0xDC00;  // + the byte: U+DC80 to U+DCFF
constexpr char16_t kReplacement = 0xFFFD;

bool isStray(char16_t unit)
{
    return unit >= kStrayBase + 0x80 && unit <= kStrayBase + 0xFF;
}

// Encodes one code point as 1 to 4 UTF-8 bytes, chosen by its size; for example U+00E9 is below
// 0x800 and gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// lstat does not follow a final symbolic link, so a link counts as existing even when its target
// is gone.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of a folder that Qt shows as `shown`, or nothing when there is none or more
// than one.
std::optional<std::string> entryShownAs(const std::string& folder, const QString& shown)
{
    // An empty folder means the path is relative, so its first component is looked up in the
    // working folder.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    int matches = 0;
    // The whole folder is scanned, "." and ".." included, and every entry whose Qt-decoded name
    // equals the shown text is counted, so that two matches can be told apart from one.
    while (const dirent* entry = ::readdir(dir)) {
        if (QFile::decodeName(entry->d_name) == shown) {
            found = entry->d_name;
            ++matches;
        }
    }
    ::closedir(dir);
    // Two entries whose decoded names are equal make matches 2 and give no result, so the caller
    // keeps the path as it was.
    return matches == 1 ? found : std::nullopt;
}

}  // namespace

QString pathFromSystem(std::string_view bytes)
{
    QString path;
    path.reserve(static_cast<qsizetype>(bytes.size()));
    // The loop never advances i itself; only the DecodeUtf8At call, which is given i, can move it.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (const auto code = DecodeUtf8At(bytes, i)) {
            const char32_t c = *code;
            path.append(QChar::fromUcs4(c));
        } else {
            // byte was read before the call, so the stray unit holds the byte at the position
            // where decoding started.
            path.append(QChar(static_cast<char16_t>(kStrayBase + byte)));
        }
    }
    return path;
}

std::string pathToSystem(const QString& path)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(path.size()));
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = path.at(i).unicode();
        // A high surrogate counts only with a low surrogate right after it; the pair becomes one
        // code point and both units are consumed.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            appendUtf8(bytes, QChar::surrogateToUcs4(unit, path.at(i + 1).unicode()));
            ++i;
        } else if (isStray(unit)) {
            bytes += static_cast<char>(unit - kStrayBase);
        } else if (QChar::isSurrogate(unit)) {
            // Any other lone surrogate has no byte to return to, so it is written as the three
            // UTF-8 bytes of U+FFFD.
            appendUtf8(bytes, kReplacement);
        } else {
            appendUtf8(bytes, unit);
        }
    }
    return bytes;
}

QString pathForDisplay(const QString& path)
{
    QString shown = path;
    const qsizetype n = shown.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = shown.at(i).unicode();
        // Paired surrogates are skipped together; every lone one, stray or not, is replaced in
        // place by one unit, so the length never changes.
        if (QChar::isHighSurrogate(unit) && i + 1 < n && QChar::isLowSurrogate(shown.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(unit))
            shown[i] = QChar(kReplacement);
    }
    return shown;
}

QString pathFromUrl(const QUrl& url)
{
    // An address with a host names a network share ("//server/share/..."); Qt writes those.
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    // FullyEncoded keeps every escape, so the path is plain ASCII and toLatin1 loses nothing;
    // fromPercentEncoding then turns "%E9" into byte 0xE9, which pathFromSystem holds as U+DCE9.
    return pathFromSystem(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

QString absolutePathFromArgument(std::string_view argument)
{
    QString path = pathFromSystem(argument);
    // Only an argument starting with "/" is already absolute; otherwise the working folder, itself
    // converted from bytes, is put in front.
    if (!argument.starts_with('/')) {
        std::string folder(4096, '\0');
        // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until the
        // name fits; strlen then trims it to the name's length.
        while (::getcwd(folder.data(), folder.size()) == nullptr && errno == ERANGE)
            folder.resize(folder.size() * 2);
        folder.resize(std::strlen(folder.c_str()));
        path = pathFromSystem(folder) + u'/' + path;
    }
    return QDir::cleanPath(path);
}

QString recoverShownPath(const QString& path)
{
    // Recovery is needed only for a path with U+FFFD that does not exist as written; a name that
    // really holds U+FFFD exists and is returned at once.
    if (!path.contains(QChar(kReplacement)) || PathExists(pathToSystem(path)))
        return path;
    const std::string bytes = pathToSystem(path);
    // The rebuilt path starts as "/" for an absolute path and as an empty string for a relative
    // one.
    std::string resolved = bytes.starts_with('/') ? "/" : "";
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t slash = std::min(bytes.find('/', start), bytes.size());
        const std::string part = bytes.substr(start, slash - start);
        start = slash + 1;
        // Empty parts come from a leading, doubled or trailing slash and are skipped, so the
        // result never keeps them.
        if (part.empty())
            continue;
        // The folder is taken before the separator is added, so entryShownAs gets "" for a
        // relative first component and "/" for an absolute one.
        const std::string folder = resolved;
        if (!resolved.empty() && !resolved.ends_with('/'))
            resolved += '/';
        // A component that exists byte for byte is kept as written; the folder is scanned only
        // when it does not.
        if (exists(resolved + part)) {
            resolved += part;
            continue;
        }
        // part holds the UTF-8 bytes that pathToSystem wrote for the shown text, so decoding it
        // again gives back the U+FFFD to compare against each entry.
        const auto entry = entryShownAs(folder, QString::fromStdString(part));
        // A component that matches no entry, or more than one, ends the walk, and the caller gets
        // the original path back.
        if (!entry)
            return path;
        resolved += *entry;
    }
    return pathFromSystem(resolved);
}

}  // namespace tallyweave::filelist
