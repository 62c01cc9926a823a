// The window's entry points to the folder walk, the file tests and the sample list: paths
// as QString in and out, in the form of system_path.h, so no byte of a file name is lost on
// the way, also in a name that is not UTF-8. Runs on the caller's thread.
#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include "filelist/folder_walk.h"

namespace tallyweave::filelist {

// AddFolderTreeFiles for the folder command ("*." + the typed extension) and for a dropped
// folder ("*.*"). `folder` as QFileDialog::getExistingDirectory or a dropped URL gives it.
void AddFolderTreeFiles(const QString& folder, const QString& pattern,
                        const std::function<void(const QString& path)>& append, WalkObserver& observer);

// True when a dropped path names a folder (links followed).
bool IsFolder(const QString& path);

// True when the system can report the path's status. Never fails.
bool PathExists(const QString& path);

// CleanPath for a path the open-files dialog gives.
QString CleanPath(const QString& path);

// The sample list to store under "Snapshot": each scrambled byte (1 to 255) is one
// character of the text, so the settings store keeps it without loss.
QString BuildSampleList(const QString& programFolder);

// The paths of a stored sample list, in their order; an empty text gives none.
QStringList SampleListPaths(const QString& snapshot);

}  // namespace tallyweave::filelist
