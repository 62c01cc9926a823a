// A file written whole under a temporary name beside its target and renamed over it at the end,
// so a failed write leaves the old file as it was. Where the folder refuses (EACCES or EPERM) to
// take the temporary file or to let it replace the target (a folder without write permission,
// an immutable folder, a sticky folder holding another user's file), an existing file that may
// be written is written in place instead. One thread at a time.
#pragma once

#include <QFile>
#include <QString>

#include "output/report.h"

namespace tallyweave::output {

class FileReplacement {
public:
    // A path naming a symbolic link replaces the file the link leads to.
    explicit FileReplacement(QString path);
    // What is not committed is cancelled.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Opens the file to write. Fails with the system's reason when the target is a folder, an
    // existing target may not be written, or neither a temporary file nor the file itself can be
    // opened; nothing is changed then.
    Status open();
    // Where the rows go once open() succeeded.
    QIODevice& device() { return m_file; }
    // Puts what was written in place of the target. On failure the old file is as it was, unless
    // it was being written in place.
    Status commit();
    // Drops what was written: the temporary file goes, the target stays as it was (a file written
    // in place keeps what was written into it).
    void cancel();
    // True when the folder refused the temporary file and the target is written in place.
    bool writesInPlace() const { return m_inPlace; }

private:
    Status inPlace(int refusal);
    void removeTemporary();

    QString m_path;
    QByteArray m_target;     // the file to replace, links followed, in the system's encoding
    QByteArray m_temporary;  // empty when none exists
    QFile m_file;
    bool m_targetExists = false;
    bool m_inPlace = false;
};

}  // namespace tallyweave::output
