/*
 * Supplies the program's real platform services: one Qt clipboard port created with the object and
 * lent out by reference, spreadsheet detection and new xlsx workbooks handed to the output layer,
 * and folders opened by the desktop's handler for local file URLs.
 */
#include "app/qt_platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "output/qt_clipboard_port.h"
#include "output/spreadsheet_program.h"
#include "output/xlsx_spreadsheet.h"

namespace tallyweave::app {

// The clipboard port is owned here, and clipboard() returns a reference into it, so that reference
// must not outlive this object.
QtPlatform::QtPlatform() : m_clipboard(std::make_unique<output::QtClipboardPort>()) {}

QtPlatform::~QtPlatform() = default;

output::ClipboardPort& QtPlatform::clipboard()
{
    return *m_clipboard;
}

bool QtPlatform::spreadsheetInstalled()
{
    return output::isSpreadsheetInstalled();
}

std::unique_ptr<output::Spreadsheet> QtPlatform::newSpreadsheet()
{
    // The window keeps answering while a large workbook is written.
    return std::make_unique<output::XlsxSpreadsheet>(output::XlsxSpreadsheet::defaultFolder(),
                                                     output::XlsxSpreadsheet::openInProgram(),
                                                     output::Yield{[] { QCoreApplication::processEvents(); }});
}

void QtPlatform::openFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace tallyweave::app
