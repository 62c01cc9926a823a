// A Platform for tests: a clipboard in memory, a recording spreadsheet, recorded folder opens.
#pragma once

#include <functional>

#include <QStringList>

#include "app/platform.h"
#include "output/clipboard_text.h"
#include "output/spreadsheet.h"

namespace tallyweave::app::testing {

// Keeps only the last text set and counts the calls to clear and setText, both of which always
// report success, so a test can check what an action copied and how often.
class MemoryClipboard final : public output::ClipboardPort {
public:
    bool clear() override { text.clear(); ++clears; return true; }
    bool setText(const QString& value) override { text = value; ++sets; return true; }
    QString text;
    int clears = 0;
    int sets = 0;
};

class FakePlatform final : public app::Platform {
public:
    output::ClipboardPort& clipboard() override { return memoryClipboard; }
    bool spreadsheetInstalled() override { return installed; }
    std::unique_ptr<output::Spreadsheet> newSpreadsheet() override
    {
        // With no factory assigned, every request for a spreadsheet yields null.
        return makeSpreadsheet ? makeSpreadsheet() : nullptr;
    }
    // Only records each path in call order; no folder is opened.
    void openFolder(const QString& path) override { openedFolders << path; }

    MemoryClipboard memoryClipboard;
    // True by default, so a test must clear it to act as if no spreadsheet program is installed.
    bool installed = true;
    std::function<std::unique_ptr<output::Spreadsheet>()> makeSpreadsheet;
    QStringList openedFolders;
};

}  // namespace tallyweave::app::testing
