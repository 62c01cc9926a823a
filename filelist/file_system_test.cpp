// The file-system queries on real files made in a temporary folder.
#include "filelist/file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filelist/testing/test_tree.h"

namespace tallyweave::filelist {
namespace {

using testing::TempTree;

// The names of a folder that belong to `wanted`, in the order the system lists them.
std::vector<std::string> listedAmong(const std::string& folder, const std::set<std::string>& wanted)
{
    // The system sets the listing order, so expected results keep that order filtered to the
    // wanted names instead of sorting both sides.
    std::vector<std::string> names;
    for (const std::string& name : TempTree::listed(folder))
        if (wanted.count(name))
            names.push_back(name);
    return names;
}

TEST(FileTests, ExistingFileFolderAndPathAnswers)
{
    TempTree t;
    const std::string file = t.file("a.txt");
    const std::string locked = t.file("locked.txt", "secret", 0000);
    const std::string folder = t.dir("folder");
    t.link("to-file", "a.txt");
    t.link("to-folder", "folder");
    t.link("dangling", "nowhere");
    t.file("star*name.txt");
    t.file("what?.txt");
    ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);

    struct Case {
        const char* name;
        std::string path;
        bool existingFile;
        bool folder;
        bool exists;
    };
    // "star in an existing name" and "pipe" exist but are no existing file: the first because of
    // its wildcard character, the second because it is not regular. "file nobody may read" still
    // counts, since stat needs no read permission on the file. A dangling link fails all three
    // because stat follows it.
    const Case cases[] = {
        {"regular file", file, true, false, true},
        {"file nobody may read", locked, true, false, true},
        {"folder", folder, false, true, true},
        {"folder with trailing separator", folder + "/", false, true, true},
        {"link to a file", t.path("to-file"), true, false, true},
        {"link to a folder", t.path("to-folder"), false, true, true},
        {"dangling link", t.path("dangling"), false, false, false},
        {"missing", t.path("missing.txt"), false, false, false},
        {"under a file", file + "/x", false, false, false},
        {"star in an existing name", t.path("star*name.txt"), false, false, true},
        {"question mark in an existing name", t.path("what?.txt"), false, false, true},
        {"pipe", t.path("fifo"), false, false, true},
        {"empty", "", false, false, false},
        {"NUL inside", file + std::string(1, '\0') + "x", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsExistingFile(c.path), c.existingFile);
        EXPECT_EQ(IsFolder(c.path), c.folder);
        EXPECT_EQ(PathExists(c.path), c.exists);
    }
}

TEST(FileTests, AttributeWords)
{
    TempTree t;
    t.dir("folder");
    t.dir(".hidden-folder");
    t.dir("read-only-folder", 0555);
    t.file("plain.txt");
    t.file(".hidden.txt");
    t.file(".read-only-hidden.txt", "x", 0444);
    t.file("read-only.txt", "x", 0444);
    t.link("to-file", "plain.txt");
    t.link("to-folder", "folder");
    t.link(".hidden-link", "plain.txt");
    t.link("dangling", "nowhere");

    struct Case {
        const char* name;
        std::optional<std::uint32_t> word;
    };
    // Worked words: ".read-only-hidden.txt" is 32 archive + 2 hidden + 1 read-only = 35, and
    // "to-folder" is 1024 + 16 = 1040. "dangling" stays 1024 because its target can't be looked at
    // and the read-only test is skipped for a link.
    const Case cases[] = {
        {"folder", 16},
        {"folder/", 16},
        {".hidden-folder", 18},
        {"read-only-folder", 17},
        {"plain.txt", 32},
        {".hidden.txt", 34},
        {".read-only-hidden.txt", 35},
        {"read-only.txt", 33},
        {"to-file", 1056},
        {"to-folder", 1040},
        {"to-folder/", 1040},
        {".hidden-link", 1058},
        {"dangling", 1024},
        {"missing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttributeWord(t.path(c.name)), c.word);
    }
}

TEST(FileTests, UnsafeFolderNames)
{
    struct Case {
        const char* name;
        std::string text;
        bool unsafe;
    };
    // A raw 0x92 and the two-byte sequence for code 146 are both unsafe. For "surrogate holds byte
    // 128", 0xED fails to decode and counts as 237, 0xA0 as 160, and 0x80 as 128, which is unsafe.
    const Case cases[] = {
        {"empty", "", false},
        {"plain", "Reports 2021", false},
        {"space is code 32", " ", false},
        {"code 1", "bad\x01name", true},
        {"code 31", "a\x1f", true},
        {"tab", "a\tb", true},
        {"code 127", "a\x7f", true},
        {"code 128", "a\xc2\x80", true},
        {"code 146", "it\xc2\x92s", true},
        {"code 159", "\xc2\x9f", true},
        {"code 160 (no-break space)", "a\xc2\xa0" "b", false},
        {"accented letter", "caf\xc3\xa9", false},
        {"right single quotation mark", "it\xe2\x80\x99s", false},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", false},
        {"emoji", "\xf0\x9f\x93\x81", false},
        {"question mark", "why?", true},
        // Issue 9: names that are not UTF-8 are taken; a stray byte stands for its own code.
        {"stray byte 255", "a\xff", false},
        {"Latin-1 name", "caf\xe9", false},
        {"cut-off sequence", "caf\xc3", false},
        {"overlong slash", "\xc0\xaf", false},
        {"stray byte 146", "it\x92s", true},
        {"surrogate holds byte 128", "\xed\xa0\x80", true},
        {"stray control byte", "a\x1f\xff", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasUnsafeNameChar(c.text), c.unsafe);
    }
}

TEST(FileTests, CleanPath)
{
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // "three become two" follows from one pass whose pairs do not overlap: the first two
    // separators become one, and the third is copied as it is.
    const Case cases[] = {
        {"clean path unchanged", "/a/b.txt", "/a/b.txt"},
        {"relative path unchanged", "a/b.txt", "a/b.txt"},
        {"doubled separator after the root folder", "//", "//"},
        {"root file from a root walk", "/a.txt", "/a.txt"},
        {"doubled inside", "/home/ann//notes.txt", "/home/ann/notes.txt"},
        {"three become two", "a///b", "a//b"},
        {"four become two", "a////b", "a//b"},
        {"network name keeps two", "//server/share//a.txt", "//server/share/a.txt"},
        {"long leading run becomes two", "////server/share//a.txt", "//server/share/a.txt"},
        {"three leading become two", "///x", "//x"},
        {"trailing pair", "a//", "a/"},
        {"empty", "", ""},
        {"single separator", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CleanPath(c.in), c.out);
    }
}

TEST(FileTests, ListFilesInFolderByPattern)
{
    TempTree t;
    const std::string folder = t.root();
    for (const char* name : {"a.txt", "B.TXT", "c.Txt", "noext", "notes.md", ".hidden.txt", "~lock.txt",
                             "x.txt.bak", "page.htm", "page.html", "t1t.t1t", "caf\xc3\xa9.TXT",
                             "r\xc3\x89sum\xc3\xa9.\xc3\xa9t\xc3\xa9"})
        t.file(name);
    t.file("read-only.txt", "x", 0444);
    t.file("locked.txt", "x", 0000);
    t.file("bad\xe9name.TXT");     // not UTF-8, taken all the same (issue 9)
    t.file("what?.txt");           // a wildcard in the name fails the file test
    t.dir("folder.txt");
    t.link("link.txt", "a.txt");
    t.link("dangling.txt", "nowhere");
    t.link("folder-link.txt", "folder.txt");

    // Among the ".txt" names, the locked file counts because no read permission is needed, the
    // link counts because its target is regular, and the name that is not UTF-8 counts through
    // stray-byte codes. The folder, the link to it, the dangling link and "what?.txt" do not
    // count.
    const std::set<std::string> txt = {"a.txt", "B.TXT", "c.Txt", ".hidden.txt", "~lock.txt", "caf\xc3\xa9.TXT",
                                       "read-only.txt", "locked.txt", "link.txt", "bad\xe9name.TXT"};
    std::set<std::string> every = txt;
    every.insert({"noext", "notes.md", "x.txt.bak", "page.htm", "page.html", "t1t.t1t",
                  "r\xc3\x89sum\xc3\xa9.\xc3\xa9t\xc3\xa9"});
    std::set<std::string> tQt = txt;
    tQt.insert("t1t.t1t");

    struct Case {
        const char* name;
        const char* pattern;
        std::set<std::string> names;
    };
    // "*.htm" rejects "page.html" because nothing may follow the pattern's last character.
    // "*..txt" needs two dots. In the last case "?" takes the stray byte's single code, and case
    // folding makes "txt" meet "TXT".
    const Case cases[] = {
        {"txt", "*.txt", txt},
        {"TXT", "*.TXT", txt},
        {"mixed case", "*.tXt", txt},
        {"every file", "*.*", every},
        {"htm does not take html", "*.htm", {"page.htm"}},
        {"question mark is one character", "*.t?t", tQt},
        {"non-ASCII extension in capitals", "*.\xc3\x89T\xc3\x89", {"r\xc3\x89sum\xc3\xa9.\xc3\xa9t\xc3\xa9"}},
        {"nothing matches", "*.doc", {}},
        {"leading dot typed", "*..txt", {}},
        {"a stray byte is one character", "bad?name.txt", {"bad\xe9name.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListFilesInFolder(folder, c.pattern), listedAmong(folder, c.names));
        // Given with a trailing separator, the folder must list the same names; no second
        // separator is added.
        EXPECT_EQ(ListFilesInFolder(folder + "/", c.pattern), listedAmong(folder, c.names));
    }
    EXPECT_TRUE(ListFilesInFolder(t.path("missing"), "*.*").empty());

    // A matching file that fails the file test is told, not dropped without a word.
    std::vector<std::pair<std::string, LeftOutReason>> leftOut;
    ListFilesInFolder(
        folder, "*.txt", [](std::string_view) { return true; },
        [&](std::string_view name, LeftOutReason reason) { leftOut.emplace_back(name, reason); });
    // Only the dangling link and the name with a wildcard are reported; the folder and the link to
    // it are skipped without a report.
    std::sort(leftOut.begin(), leftOut.end());
    EXPECT_EQ(leftOut, (std::vector<std::pair<std::string, LeftOutReason>>{{"dangling.txt", LeftOutReason::DanglingLink},
                                                                           {"what?.txt", LeftOutReason::WildcardName}}));
}

// Issue 9: a folder whose own name holds "?" or "*" gave no files.
TEST(FileTests, WildcardsInTheFoldersOwnNameAreOrdinaryCharacters)
{
    TempTree t;
    // Only the pattern is matched against entries, so "*" or "?" in the folder's path is just part
    // of the name that is opened.
    for (const char* name : {"what?", "a*b", "*", "?", "[x]"}) {
        SCOPED_TRACE(name);
        t.dir(name);
        t.file(std::string(name) + "/one.txt");
        t.file(std::string(name) + "/two.md");
        EXPECT_EQ(ListFilesInFolder(t.path(name), "*.txt"), std::vector<std::string>{"one.txt"});
        EXPECT_EQ(ListFilesInFolder(t.path(name), "*.*"), listedAmong(t.path(name), {"one.txt", "two.md"}));
    }
}

TEST(FileTests, ListFilesInFolderReturnsEveryMatchOfALargeFolder)
{
    TempTree t;
    std::set<std::string> txt;
    for (int i = 0; i < 250; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        t.file(name);
        txt.insert(name);
        t.file("other" + std::to_string(i) + ".md");
    }
    const std::vector<std::string> names = ListFilesInFolder(t.root(), "*.txt");
    EXPECT_EQ(names.size(), 250u);
    EXPECT_EQ(names, listedAmong(t.root(), txt));

    // Taken one at a time: the same names in the same order, and the reading stops when asked.
    std::vector<std::string> handed;
    ListFilesInFolder(t.root(), "*.txt", [&](std::string_view name) {
        handed.emplace_back(name);
        return true;
    });
    EXPECT_EQ(handed, names);
    handed.clear();
    ListFilesInFolder(t.root(), "*.txt", [&](std::string_view name) {
        handed.emplace_back(name);
        // The callback returns false once the seventh name is stored, so exactly seven names
        // arrive, in listing order.
        return handed.size() < 7;
    });
    EXPECT_EQ(handed, std::vector<std::string>(names.begin(), names.begin() + 7));
}

TEST(FileTests, SubfolderListingReportsWhyItCannotOpen)
{
    TempTree t;
    const std::string file = t.file("a.txt");
    struct Case {
        const char* name;
        std::string path;
        SubfolderListing::Status status;
    };
    // A file or a path under a file fails with ENOTDIR, which maps to Missing. A 5000-character
    // name fails with an error that is neither permission nor absence, so it maps to Failed.
    const Case cases[] = {
        {"missing", t.path("missing"), SubfolderListing::Status::Missing},
        {"a file", file, SubfolderListing::Status::Missing},
        {"under a file", file + "/x", SubfolderListing::Status::Missing},
        {"too long", t.root() + "/" + std::string(5000, 'x'), SubfolderListing::Status::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubfolderListing listing(c.path);
        EXPECT_EQ(listing.status(), c.status);
        EXPECT_FALSE(listing.reason().empty());
        // A listing that never opened holds no handle, so next gives nothing straight away.
        EXPECT_FALSE(listing.next().has_value());
    }
}

}  // namespace
}  // namespace tallyweave::filelist
