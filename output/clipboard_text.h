// Clipboard copy of a list: the ticked rows as tab-separated lines padded with spaces so the
// columns line up in a fixed-width font, and the clipboard procedures that retry.
#pragma once

#include <QString>

#include "output/report.h"
#include "output/table_source.h"
#include "output/yield.h"

namespace tallyweave::output {

// The clipboard as the copy uses it. Each call answers whether the operation took effect.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    virtual bool clear() = 0;
    virtual bool setText(const QString& text) = 0;
};

// Attempts before a clipboard operation is given up (another program may hold the clipboard).
inline constexpr int kClipboardAttempts = 1000;

// Returns the copied text of the list: for every ticked row in row order, each cell padded
// with spaces to its column's width (the longest cell of the column over all rows, ticked or
// not; headers are not measured) and followed by a TAB; then the line's last TAB and every
// space before it are dropped and CR LF ends the line. No header line; no ticked row gives "".
QString clipboardText(const TableSource& list);

// Empties the clipboard, trying up to kClipboardAttempts times. Returns whether it succeeded;
// failures are never reported.
bool ClearClipboardWithRetry(ClipboardPort& clipboard);

// Puts the text on the clipboard as plain text, trying up to kClipboardAttempts times.
// Returns whether the last attempt succeeded; failures are never reported.
bool SetClipboardTextWithRetry(ClipboardPort& clipboard, const QString& text);

// Copies the list: a list without rows leaves the clipboard untouched; otherwise the clipboard
// is emptied and receives clipboardText() of the list (the empty text when nothing is ticked).
// Yields while it builds the text; if rows vanish meanwhile, the copy ends with one failure at
// the copy step and the clipboard is left as it was. Clipboard failures are not reported.
Report CopyListToClipboard(const TableSource& list, ClipboardPort& clipboard, const Yield& yield = {});

}  // namespace tallyweave::output
