// The Platform of the real program: Qt's clipboard, the desktop's spreadsheet program and file
// manager.
#pragma once

#include <memory>

#include "app/platform.h"

namespace tallyweave::app {

class QtPlatform final : public Platform {
public:
    QtPlatform();
    ~QtPlatform() override;

    output::ClipboardPort& clipboard() override;
    bool spreadsheetInstalled() override;
    std::unique_ptr<output::Spreadsheet> newSpreadsheet() override;
    void openFolder(const QString& path) override;

private:
    std::unique_ptr<output::ClipboardPort> m_clipboard;
};

}  // namespace tallyweave::app
