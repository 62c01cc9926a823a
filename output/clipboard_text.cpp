/*
 * Turns a table's ticked rows into aligned, tab-separated clipboard text and puts it on a
 * clipboard with a bounded number of retries. buildText makes two passes: the first measures every
 * column over all rows, the second writes only the ticked rows. Both passes may yield through a
 * Pacer, and they give up as soon as the row count falls below the count taken at the start.
 * CopyListToClipboard builds the whole text first and only then clears and sets the clipboard, so
 * a failed build never touches it. withRetry repeats one clipboard call until it answers true or
 * the attempts run out.
 */
#include "output/clipboard_text.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "output/handlers.h"

namespace tallyweave::output {
namespace {

// Builds the copied text, yielding once in a while. Returns nothing when rows vanished while
// it yielded.
std::optional<QString> buildText(const TableSource& list, const Yield& yield)
{
    Pacer pacer(yield);
    const int rows = list.rowCount();
    const int columns = list.columnCount();
    // The row count is rechecked only when pacer.tick() answers true; a drop below the starting
    // count means rows the loops still index may be gone.
    const auto rowsVanished = [&] { return pacer.tick() && list.rowCount() < rows; };

    // max guards against a negative column count; for the test example the widths come to 8, 1 and
    // 2, so lineChars is 14, each width plus its TAB.
    std::vector<qsizetype> widths(static_cast<std::size_t>(std::max(columns, 0)), 0);
    qsizetype lineChars = 0;
    for (int column = 0; column < columns; ++column) {
        qsizetype& width = widths[static_cast<std::size_t>(column)];
        for (int row = 0; row < rows; ++row) {
            if (rowsVanished())
                return std::nullopt;
            width = std::max(width, list.cellText(row, column).size());
        }
        lineChars += width + 1;
    }

    int ticked = 0;
    for (int row = 0; row < rows; ++row)
        ticked += list.isChecked(row) ? 1 : 0;
    QString text;
    // The reserve is only a size estimate, taken from the ticked rows and the measured line
    // length.
    text.reserve(ticked * (lineChars + 1));
    for (int row = 0; row < rows; ++row) {
        if (rowsVanished())
            return std::nullopt;
        if (!list.isChecked(row))
            continue;
        const qsizetype lineStart = text.size();
        for (int column = 0; column < columns; ++column) {
            if (rowsVanished())
                return std::nullopt;
            const QString cell = list.cellText(row, column);
            const qsizetype width = widths[static_cast<std::size_t>(column)];
            text += cell;
            // A cell may have grown while the copy yielded; it is then written unpadded.
            if (width > cell.size())
                text.resize(text.size() + width - cell.size(), QLatin1Char(' '));
            text += QLatin1Char('\t');
        }
        // Chops the TAB after the last cell; a table without columns wrote nothing on the line and
        // has nothing to chop.
        if (text.size() > lineStart)
            text.chop(1);
        // The spaces dropped here are the last column's padding, or more when it is empty.
        qsizetype end = text.size();
        // For example, "2" padded to the width of "12" ends in one space, which is removed here;
        // spaces before the last TAB stay.
        while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
            --end;
        text.truncate(end);
        text += QLatin1String("\r\n");
    }
    return text;
}

// Calls attempt until it returns true or kClipboardAttempts calls have been made, and returns the
// last answer.
template <typename Attempt>
bool withRetry(Attempt attempt)
{
    bool done = false;
    for (int attempts = 0; !done && attempts < kClipboardAttempts; ++attempts)
        done = attempt();
    return done;
}

}  // namespace

QString clipboardText(const TableSource& list)
{
    return *buildText(list, Yield{});
}

bool ClearClipboardWithRetry(ClipboardPort& clipboard)
{
    return withRetry([&] { return clipboard.clear(); });
}

bool SetClipboardTextWithRetry(ClipboardPort& clipboard, const QString& text)
{
    return withRetry([&] { return clipboard.setText(text); });
}

Report CopyListToClipboard(const TableSource& list, ClipboardPort& clipboard, const Yield& yield)
{
    Report report;
    // A table without rows returns before the clipboard is touched.
    if (list.rowCount() <= 0)
        return report;
    const std::optional<QString> text = buildText(list, yield);
    if (!text) {
        report.fail(copy_steps::kCopyList, QStringLiteral("Rows of the list vanished while it was being copied."));
        return report;
    }
    // Both return values are ignored, so a held clipboard never becomes a failure in the report.
    ClearClipboardWithRetry(clipboard);
    SetClipboardTextWithRetry(clipboard, *text);
    return report;
}

}  // namespace tallyweave::output
