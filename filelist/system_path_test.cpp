// Paths between the window and the system: every name comes back as its bytes, also one that
// is not UTF-8 (issue 9: such a dropped file was listed but could not be read).
#include "filelist/system_path.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QUrl>

#include <gtest/gtest.h>

#include "filelist/file_system.h"
#include "filelist/testing/test_tree.h"

namespace tallyweave::filelist {
namespace {

using testing::TempTree;

// Builds a QString from UTF-8 bytes, so that expected values can be written as byte strings.
QString q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// How one byte that is not UTF-8 appears on screen.
const QString kShownStray = QString(QChar(0xFFFD));

// Each case is held through pathFromSystem, must come back from pathToSystem as the very same
// bytes, and must show as the given text.
TEST(SystemPath, EveryPathGoesBackAsItsBytesAndShowsReadably)
{
    struct Case {
        const char* name;
        std::string bytes;
        QString shown;
    };
    // Every byte outside a valid sequence shows as its own U+FFFD: the cut-off sequence leaves
    // one, the overlong form two and the encoded surrogate three, while the real replacement
    // character is valid UTF-8 and stays text.
    const Case cases[] = {
        {"ascii", "/home/ann/notes.txt", QStringLiteral("/home/ann/notes.txt")},
        {"accented", "/d/caf\xc3\xa9.txt", q("/d/caf\xc3\xa9.txt")},
        {"outside the basic plane", "/d/\xf0\x9f\x93\x81.txt", q("/d/\xf0\x9f\x93\x81.txt")},
        {"a Latin-1 byte", "/d/bad\xe9name.txt", "/d/bad" + kShownStray + "name.txt"},
        {"two stray bytes", "/d/\xff\xfe", "/d/" + kShownStray + kShownStray},
        {"a cut-off sequence", "/d/caf\xc3", "/d/caf" + kShownStray},
        {"an overlong form", "/d/\xc0\xaf", "/d/" + kShownStray + kShownStray},
        {"an encoded surrogate", "/d/\xed\xa0\x80", "/d/" + kShownStray + kShownStray + kShownStray},
        {"a real replacement character", "/d/\xef\xbf\xbd", q("/d/\xef\xbf\xbd")},
        {"empty", "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString held = pathFromSystem(c.bytes);
        EXPECT_EQ(pathToSystem(held), c.bytes);
        EXPECT_EQ(pathForDisplay(held), c.shown);
    }
    // Valid UTF-8 is held as its plain text; names that differ in a stray byte stay apart.
    EXPECT_EQ(pathFromSystem("/d/caf\xc3\xa9"), q("/d/caf\xc3\xa9"));
    // Different stray bytes become different units, U+DCE9 and U+DCE8, so the two held paths are
    // not equal.
    EXPECT_NE(pathFromSystem("/d/a\xe9"), pathFromSystem("/d/a\xe8"));
    // A lone surrogate no system path gave goes to the system as U+FFFD.
    EXPECT_EQ(pathToSystem(QStringLiteral("a") + QChar(0xD800)), "a\xef\xbf\xbd");
}

// Each address goes through pathFromUrl and back to bytes: escapes must give raw bytes, a share
// keeps its host behind a leading "//", and a non-file address gives the empty path.
TEST(SystemPath, FileAddressesGiveTheirBytes)
{
    struct Case {
        const char* name;
        QUrl url;
        std::string bytes;
    };
    // fromLocalFile escapes the space, "%", "#" and "?" itself, and the round trip must undo each
    // of those escapes.
    const Case cases[] = {
        {"escape of a byte that is not UTF-8", QUrl::fromEncoded("file:///tmp/bad%E9name.txt"), "/tmp/bad\xe9name.txt"},
        {"escaped UTF-8", QUrl::fromEncoded("file:///tmp/caf%C3%A9.txt"), "/tmp/caf\xc3\xa9.txt"},
        {"characters an address must escape", QUrl::fromLocalFile(QStringLiteral("/tmp/a b%#?.txt")),
         "/tmp/a b%#?.txt"},
        {"made from a Qt path", QUrl::fromLocalFile(q("/tmp/\xe6\x97\xa5 x")), "/tmp/\xe6\x97\xa5 x"},
        {"a network share", QUrl::fromEncoded("file://server/share/a.txt"), "//server/share/a.txt"},
        {"a web address", QUrl::fromEncoded("https://example.com/a.txt"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathToSystem(pathFromUrl(c.url)), c.bytes);
    }
}

TEST(SystemPath, CommandLineArgumentsBecomeAbsolutePathsOfTheirBytes)
{
    // The working folder is read the same way the code reads it, to build the expected absolute
    // paths.
    std::string here(4096, '\0');
    ASSERT_NE(::getcwd(here.data(), here.size()), nullptr);
    here.resize(std::strlen(here.c_str()));
    // rfind gives 0 for a folder directly under the root, and max keeps at least "/", so the
    // parent is never empty.
    const std::string parent = here.substr(0, std::max<std::size_t>(1, here.rfind('/')));
    struct Case {
        const char* name;
        std::string argument;
        std::string bytes;
    };
    // When the parent is the root the cleaned path is "/c.txt", so the expected value drops the
    // parent to avoid a doubled slash.
    const Case cases[] = {
        {"absolute", "/srv/a.txt", "/srv/a.txt"},
        {"relative", "a.txt", here + "/a.txt"},
        {"not UTF-8", "/srv/bad\xe9name.txt", "/srv/bad\xe9name.txt"},
        {"relative, not UTF-8", "bad\xe9name.txt", here + "/bad\xe9name.txt"},
        {"dots and doubled separators", "./x//../b.txt", here + "/b.txt"},
        {"up a level", "../c.txt", (parent == "/" ? "" : parent) + "/c.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathToSystem(absolutePathFromArgument(c.argument)), c.bytes);
    }
}

// The tree holds a folder and a file whose names are not UTF-8, two files differing only in such a
// byte, a plain file and a file whose name really holds U+FFFD.
TEST(SystemPath, AShownNameIsTracedBackToTheOneEntryShownThatWay)
{
    TempTree t;
    t.dir("fold\xe8r");
    const std::string file = t.file("fold\xe8r/bad\xe9name.txt");
    t.file("twin\xe9.txt");
    t.file("twin\xe8.txt");
    const std::string plain = t.file("plain.txt");
    const std::string replacement = t.file("real\xef\xbf\xbd.txt");
    // The root is assumed to be valid UTF-8, so the same prefix can start both the shown and the
    // recovered paths.
    const QString root = q(t.root());
    struct Case {
        const char* name;
        QString shown;
        QString recovered;
    };
    // Only the first case is recovered: the twins decode alike, the real U+FFFD name and the plain
    // path exist as written, and the missing name has no entry, so each of these comes back
    // unchanged.
    const Case cases[] = {
        {"folder and file not UTF-8", root + "/fold" + kShownStray + "r/bad" + kShownStray + "name.txt",
         pathFromSystem(file)},
        {"two names shown alike: left as it is", root + "/twin" + kShownStray + ".txt",
         root + "/twin" + kShownStray + ".txt"},
        {"a name that really holds U+FFFD", q(replacement), q(replacement)},
        {"a plain path", q(plain), q(plain)},
        {"a missing path", root + "/gone" + kShownStray + ".txt", root + "/gone" + kShownStray + ".txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recoverShownPath(c.shown), c.recovered);
    }
    // The recovered path must lead to the actual file, not just compare equal to the expected
    // string.
    EXPECT_TRUE(IsExistingFile(pathToSystem(recoverShownPath(cases[0].shown))));
}

}  // namespace
}  // namespace tallyweave::filelist
