// The clipboard port over Qt's clipboard. Requires a QGuiApplication; window thread only.
#pragma once

#include "output/clipboard_text.h"

class QClipboard;

namespace tallyweave::output {

class QtClipboardPort : public ClipboardPort {
public:
    QtClipboardPort();   // the application's clipboard
    explicit QtClipboardPort(QClipboard* clipboard);

    // Returns true when the clipboard holds no text afterwards.
    bool clear() override;
    // Returns true when the clipboard reads back exactly the text afterwards.
    bool setText(const QString& text) override;

private:
    QClipboard* m_clipboard;
};

}  // namespace tallyweave::output
