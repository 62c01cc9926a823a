/*
 * Thin QString wrappers over the std::string walk, file tests, path cleaning and sample list,
 * converting with pathToSystem on the way in and pathFromSystem on the way out.
 */
#include "filelist/qt_folder_scan.h"

#include "filelist/file_system.h"
#include "filelist/sample_list.h"
#include "filelist/system_path.h"

namespace tallyweave::filelist {

void AddFolderTreeFiles(const QString& folder, const QString& pattern,
                        const std::function<void(const QString& path)>& append, WalkObserver& observer)
{
    // The pattern goes as UTF-8, and each found path is converted back before append sees it.
    AddFolderTreeFiles(pathToSystem(folder), pattern.toStdString(),
                       [&](const std::string& path) { append(pathFromSystem(path)); }, observer);
}

bool IsFolder(const QString& path)
{
    return IsFolder(pathToSystem(path));
}

bool PathExists(const QString& path)
{
    return PathExists(pathToSystem(path));
}

QString CleanPath(const QString& path)
{
    return pathFromSystem(CleanPath(pathToSystem(path)));
}

QString BuildSampleList(const QString& programFolder)
{
    // Latin-1 maps each byte to one character, and toLatin1 in SampleListPaths maps it back, so no
    // scrambled byte changes.
    return QString::fromLatin1(BuildSampleList(pathToSystem(programFolder)));
}

QStringList SampleListPaths(const QString& snapshot)
{
    QStringList paths;
    for (const std::string& path : SampleListPaths(snapshot.toLatin1().toStdString()))
        paths.append(pathFromSystem(path));
    return paths;
}

}  // namespace tallyweave::filelist
