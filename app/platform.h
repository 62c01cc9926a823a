// What the window needs of the desktop besides its dialogs: the clipboard, the spreadsheet
// program, and the file manager. The program uses QtPlatform; tests use a fake.
#pragma once

#include <memory>

#include <QString>

namespace tallyweave::output {
class ClipboardPort;
class Spreadsheet;
}  // namespace tallyweave::output

namespace tallyweave::app {

class Platform {
public:
    virtual ~Platform() = default;
    virtual output::ClipboardPort& clipboard() = 0;
    // True when a spreadsheet program is found on this machine.
    virtual bool spreadsheetInstalled() = 0;
    // A new spreadsheet session for one export.
    virtual std::unique_ptr<output::Spreadsheet> newSpreadsheet() = 0;
    // Opens the folder in the desktop's file manager; the outcome is not examined.
    virtual void openFolder(const QString& path) = 0;
};

}  // namespace tallyweave::app
