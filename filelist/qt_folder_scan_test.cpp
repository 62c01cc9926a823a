// The window's QString entry points: no byte of a path is lost on the way to the system and
// back, and the stored sample list survives the settings file.
#include "filelist/qt_folder_scan.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "filelist/system_path.h"
#include "filelist/testing/test_tree.h"

namespace tallyweave::filelist {
namespace {

using testing::TempTree;

QString q(const std::string& utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

TEST(QtFolderScan, NonAsciiPathsComeBackAsTheSameText)
{
    TempTree t;
    t.dir("R\xc3\xa9sum\xc3\xa9s");
    t.dir("R\xc3\xa9sum\xc3\xa9s/\xe6\x97\xa5\xe6\x9c\xac");
    const std::string file = t.file("R\xc3\xa9sum\xc3\xa9s/\xe6\x97\xa5\xe6\x9c\xac/caf\xc3\xa9 \xe2\x80\x99.TXT");

    WalkObserver observer;
    QStringList appended;
    AddFolderTreeFiles(q(t.path("R\xc3\xa9sum\xc3\xa9s")), QStringLiteral("*.txt"),
                       [&](const QString& path) { appended.append(path); }, observer);
    EXPECT_EQ(appended, QStringList{q(file)});
    EXPECT_TRUE(IsFolder(q(t.path("R\xc3\xa9sum\xc3\xa9s"))));
    EXPECT_FALSE(IsFolder(q(file)));
    EXPECT_TRUE(PathExists(q(file)));
    EXPECT_EQ(CleanPath(q("//srv//caf\xc3\xa9//a.txt")), q("//srv/caf\xc3\xa9/a.txt"));
}

// Issue 9: a name that is not UTF-8 was lost on its way from the walk to the reader.
TEST(QtFolderScan, NamesThatAreNotUtf8ComeBackAsTheirBytes)
{
    TempTree t;
    t.dir("fold\xe8r");
    const std::string file = t.file("fold\xe8r/bad\xe9name.txt");
    WalkObserver observer;
    QStringList appended;
    AddFolderTreeFiles(pathFromSystem(t.root()), QStringLiteral("*.txt"),
                       [&](const QString& path) { appended.append(path); }, observer);
    ASSERT_EQ(appended.size(), 1);
    EXPECT_EQ(pathToSystem(appended[0]), file);
    EXPECT_TRUE(PathExists(appended[0]));
    EXPECT_TRUE(IsFolder(pathFromSystem(t.path("fold\xe8r"))));
    EXPECT_EQ(pathToSystem(CleanPath(pathFromSystem(t.root() + "//fold\xe8r//bad\xe9name.txt"))), file);
}

TEST(QtFolderScan, StoredSampleListSurvivesTheSettingsFile)
{
    // The scrambled text holds control characters and codes above 127; the settings file
    // must give every one of them back.
    TempTree program;
    program.dir("Samples");
    std::vector<std::string> names = {"a.txt", "caf\xc3\xa9 \xe2\x80\x99.txt", "\xe6\x97\xa5\xe6\x9c\xac.htm"};
    for (const std::string& name : names)
        program.file("Samples/" + name);
    QStringList expected;
    for (const std::string& name : TempTree::listed(program.path("Samples")))
        expected.append(q(program.path("Samples/" + name)));

    const QString snapshot = BuildSampleList(q(program.root()));
    ASSERT_FALSE(snapshot.isEmpty());
    const QString file = q(program.path("settings.conf"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Tallyweave"));
        settings.setValue(QStringLiteral("Snapshot"), snapshot);
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Tallyweave"));
    const QString stored = settings.value(QStringLiteral("Snapshot")).toString();
    EXPECT_EQ(stored, snapshot);
    EXPECT_EQ(SampleListPaths(stored), expected);
    EXPECT_TRUE(SampleListPaths(QString()).isEmpty());
}

}  // namespace
}  // namespace tallyweave::filelist
