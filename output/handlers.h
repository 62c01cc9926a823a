// Step numbers and fixed texts of the three output commands, for the window's click handlers
// (PushButton6_Click saves the text file, PushButton2_Click exports to the spreadsheet,
// PushButton8_Click copies to the clipboard). The error box shows a failed step's number.
#pragma once

#include <QString>

namespace tallyweave::output {

// PushButton6_Click: "Save Results As Text File".
namespace save_steps {
inline constexpr int kSetFlags = 108;
inline constexpr int kSetTitle = 110;
inline constexpr int kSetFilter = 112;
inline constexpr int kShowDialog = 114;
inline constexpr int kTakePath = 116;
inline constexpr int kCheckCancelled = 118;
inline constexpr int kCheckExists = 120;
inline constexpr int kAskOverwrite = 122;
inline constexpr int kAnswerYes = 124;
inline constexpr int kCheckAnswer = 126;
inline constexpr int kShowHourglass = 128;
inline constexpr int kOpen = 130;
inline constexpr int kRowLoop = 132;
inline constexpr int kYieldRow = 134;
inline constexpr int kWriteRow = 136;
inline constexpr int kNextRow = 138;
inline constexpr int kClose = 140;
inline constexpr int kShowArrow = 142;
}  // namespace save_steps

// PushButton2_Click: "Save Results As Excel File".
namespace export_steps {
inline constexpr int kCheckInstalled = 100;
inline constexpr int kCheckEmpty = 108;
inline constexpr int kShowHourglass = 110;
inline constexpr int kStart = 112;
inline constexpr int kAddWorkbook = 114;
inline constexpr int kFirstColumn = 116;
inline constexpr int kHeaderLoop = 118;
inline constexpr int kYieldHeader = 120;
inline constexpr int kWriteHeader = 122;   // 122 to 130 write one header cell
inline constexpr int kAutofitColumn = 132;
inline constexpr int kNextHeader = 134;
inline constexpr int kFirstRow = 136;
inline constexpr int kRowLoop = 138;
inline constexpr int kYieldRow = 140;
inline constexpr int kCheckTicked = 142;
inline constexpr int kFirstCell = 144;
inline constexpr int kCellLoop = 146;
inline constexpr int kYieldCell = 148;
inline constexpr int kCheckTextColumn = 150;
inline constexpr int kWriteText = 152;
inline constexpr int kNextTextCell = 154;
inline constexpr int kWriteSubItem = 156;
inline constexpr int kNextSubItemCell = 158;
inline constexpr int kNextCell = 160;
inline constexpr int kNextSheetRow = 162;
inline constexpr int kNextRow = 164;
inline constexpr int kAutofitAll = 166;
inline constexpr int kMakeVisible = 168;
inline constexpr int kShowDefaultPointer = 170;
inline constexpr int kTellNotInstalled = 172;
}  // namespace export_steps

// PushButton8_Click: "Copy Results To Clipboard".
namespace copy_steps {
inline constexpr int kCopyList = 106;
inline constexpr int kShowMessage = 108;
}  // namespace copy_steps

// The question asked before a save replaces an existing file (Yes and No; only Yes goes on).
inline QString overwriteQuestion(const QString& path)
{
    return QStringLiteral("Are you sure you wish to overwrite ") + path + QStringLiteral(" ?");
}

// Shown first, by the installed test, when no spreadsheet program is found.
inline QString spreadsheetMissingTestMessage()
{
    return QStringLiteral("Excel is not installed on this computer. "
                          "You need to have it installed to use this software without error.");
}

// Shown second, by the export handler, when the installed test answered false.
inline QString spreadsheetMissingHandlerMessage()
{
    return QStringLiteral("Excel is not installed on this computer. "
                          "You need to have it installed to use this feature.");
}

// Shown after every copy, also when nothing was copied: two carriage returns, no line feeds.
inline QString copiedMessage()
{
    return QStringLiteral("Results have been copied to the clipboard.\r\r"
                          "Click a text area where you normally type and press Ctrl+V to paste the clipboard.");
}

// Shown instead of a copy or an export when rows are ticked but the filter shows none of them;
// `outcome` says what was not done ("Nothing was copied.").
inline QString tickedRowsHiddenMessage(qulonglong ticked, const QString& outcome)
{
    const QString hidden = ticked == 1 ? QStringLiteral("The ticked row is hidden by the filter.")
                                       : QStringLiteral("All %1 ticked rows are hidden by the filter.").arg(ticked);
    return hidden + u' ' + outcome + QStringLiteral(" Change the filter to show them, or tick rows that are shown.");
}

inline QString nothingCopiedOutcome()
{
    return QStringLiteral("Nothing was copied.");
}

inline QString noWorkbookOutcome()
{
    return QStringLiteral("No workbook was made.");
}

}  // namespace tallyweave::output
