#include "filelist/qt_folder_scan.h"

#include "filelist/file_system.h"
#include "filelist/sample_list.h"
#include "filelist/system_path.h"

namespace tallyweave::filelist {

namespace {

std::string toSystem(const QString& path)
{
    return pathToSystem(path);
}

QString fromSystem(const std::string& path)
{
    return pathFromSystem(path);
}

}  // namespace

void AddFolderTreeFiles(const QString& folder, const QString& pattern,
                        const std::function<void(const QString& path)>& append, WalkObserver& observer)
{
    AddFolderTreeFiles(toSystem(folder), pattern.toStdString(),
                       [&](const std::string& path) { append(fromSystem(path)); }, observer);
}

bool IsFolder(const QString& path)
{
    return IsFolder(toSystem(path));
}

bool PathExists(const QString& path)
{
    return PathExists(toSystem(path));
}

QString CleanPath(const QString& path)
{
    return fromSystem(CleanPath(toSystem(path)));
}

QString BuildSampleList(const QString& programFolder)
{
    return QString::fromLatin1(BuildSampleList(toSystem(programFolder)));
}

QStringList SampleListPaths(const QString& snapshot)
{
    QStringList paths;
    for (const std::string& path : SampleListPaths(snapshot.toLatin1().toStdString()))
        paths.append(fromSystem(path));
    return paths;
}

}  // namespace tallyweave::filelist
