// The spreadsheet of the export as an .xlsx workbook built with libxlsxwriter. The cells stay
// in memory until makeVisible() writes the workbook into a folder of the user's cache under a
// name of its own and opens it in the desktop's spreadsheet program. Every text is written as
// text, whole, never as a formula: characters XML cannot hold (control characters, NUL too,
// U+FFFE, U+FFFF, half a surrogate pair) in the format's escaped form; a text longer than a
// cell holds is cut to what fits, with a note. Numbers are number cells. Autofit sets a
// column's width from the longest text written to it. Window thread only; the workbook file is written on a helper thread while
// the caller's yield keeps running.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QString>

#include "output/spreadsheet.h"
#include "output/yield.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace tallyweave::output {

class XlsxSpreadsheet : public Spreadsheet {
public:
    // Shows a written workbook to the user.
    using Opener = std::function<Status(const QString& file)>;

    // Workbooks are written into folder (created when missing) and shown with opener. While a
    // workbook file is written, yield runs every interval (an empty yield: writing blocks).
    explicit XlsxSpreadsheet(QString folder = defaultFolder(), Opener opener = openInProgram(),
                             Yield yield = {});
    ~XlsxSpreadsheet() override;
    XlsxSpreadsheet(const XlsxSpreadsheet&) = delete;
    XlsxSpreadsheet& operator=(const XlsxSpreadsheet&) = delete;

    // The user's cache folder for exported workbooks.
    static QString defaultFolder();
    // Opens the file in the desktop's spreadsheet program.
    static Opener openInProgram();

    // Path of the workbook file; set once addWorkbook() succeeded. Until makeVisible() has
    // written it, the file is an empty placeholder that keeps the name taken.
    const QString& filePath() const { return m_path; }

    Status start() override;
    Status addWorkbook() override;
    Status setCellText(int row, int column, const QString& text) override;
    Status setCellNumber(int row, int column, double value) override;
    int rowsPerSheet() const override { return m_rowsPerSheet; }
    // For tests: sheets hold fewer rows than the format allows (at least 2; more is ignored).
    void setRowsPerSheet(int rows);
    Status addSheet() override;
    Status autofitColumn(int column) override;
    Status autofitAll() override;
    Status makeVisible() override;

private:
    void discard();

    QString m_folder;
    Opener m_opener;
    Yield m_yield;
    QString m_path;
    lxw_workbook* m_workbook = nullptr;
    lxw_worksheet* m_sheet = nullptr;         // the sheet being written, the last of m_sheets
    std::vector<lxw_worksheet*> m_sheets;
    int m_rowsPerSheet = kSheetRows;
    bool m_written = false;
    std::map<int, qsizetype> m_longest;   // column -> characters of its longest text
    std::map<int, double> m_widths;       // column -> width chosen by autofit
};

}  // namespace tallyweave::output
