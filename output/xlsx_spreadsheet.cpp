#include "output/xlsx_spreadsheet.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include "output/spreadsheet_program.h"

namespace tallyweave::output {
namespace {

// Widths in characters of the default font; the spreadsheet programs accept at most 255.
constexpr double kMaxColumnWidth = 255.0;
constexpr double kWidthPadding = 1.0;

QString reason(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// Writes the workbook file and frees the workbook. Compressing a large sheet takes long, so it
// runs on a helper thread, the only one to touch the workbook meanwhile, while the caller's
// thread keeps yielding; without a yield, or without a thread to spare, it runs right here.
lxw_error closeWorkbook(lxw_workbook* workbook, const Yield& yield)
{
    if (yield.run) {
        std::future<lxw_error> closing;
        try {
            closing = std::async(std::launch::async, [workbook] { return workbook_close(workbook); });
        } catch (const std::system_error&) {
        }
        if (closing.valid()) {
            const auto interval = std::max(yield.interval, std::chrono::milliseconds(1));
            while (closing.wait_for(interval) != std::future_status::ready)
                yield.run();
            return closing.get();
        }
    }
    return workbook_close(workbook);
}

}  // namespace

XlsxSpreadsheet::XlsxSpreadsheet(QString folder, Opener opener, Yield yield)
    : m_folder(std::move(folder)), m_opener(std::move(opener)), m_yield(std::move(yield))
{
}

XlsxSpreadsheet::~XlsxSpreadsheet()
{
    discard();
}

QString XlsxSpreadsheet::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/workbooks");
}

XlsxSpreadsheet::Opener XlsxSpreadsheet::openInProgram()
{
    return [](const QString& file) { return openInSpreadsheetProgram(file); };
}

void XlsxSpreadsheet::discard()
{
    if (m_workbook)
        lxw_workbook_free(m_workbook);
    m_workbook = nullptr;
    m_sheet = nullptr;
    if (!m_written && !m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
    m_written = false;
    m_longest.clear();
    m_widths.clear();
}

Status XlsxSpreadsheet::start()
{
    if (m_folder.isEmpty() || !QDir().mkpath(m_folder))
        return Status::failure(QStringLiteral("Cannot create the folder for workbooks: ") + m_folder);
    return Status::success();
}

Status XlsxSpreadsheet::addWorkbook()
{
    discard();
    // The placeholder takes a name no other export uses; libxlsxwriter fills it at the end.
    QTemporaryFile placeholder(QDir(m_folder).absoluteFilePath(QStringLiteral("Tallyweave results XXXXXX.xlsx")));
    placeholder.setAutoRemove(false);
    if (!placeholder.open())
        return Status::failure(placeholder.fileTemplate() + QStringLiteral(": ") + placeholder.errorString());
    m_path = placeholder.fileName();
    placeholder.close();

    m_workbook = workbook_new(QFile::encodeName(m_path).constData());
    if (m_workbook)
        m_sheet = workbook_add_worksheet(m_workbook, nullptr);
    if (!m_sheet) {
        discard();
        return Status::failure(QStringLiteral("Cannot create a workbook (out of memory)."));
    }
    return Status::success();
}

Status XlsxSpreadsheet::setCellText(int row, int column, const QString& text)
{
    if (!m_sheet)
        return Status::failure(QStringLiteral("There is no workbook to write to."));
    lxw_error error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    if (row >= 1 && row <= LXW_ROW_MAX && column >= 1 && column <= LXW_COL_MAX)
        error = worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(column - 1),
                                       text.toUtf8().constData(), nullptr);
    if (error != LXW_NO_ERROR)
        return Status::failure(QStringLiteral("Cell (row %1, column %2): ").arg(row).arg(column) + reason(error));
    qsizetype& longest = m_longest[column];
    longest = std::max(longest, text.size());
    return Status::success();
}

Status XlsxSpreadsheet::autofitColumn(int column)
{
    if (!m_sheet)
        return Status::failure(QStringLiteral("There is no workbook to format."));
    // Like the spreadsheet programs, a column without text keeps its width.
    const auto longest = m_longest.find(column);
    if (longest != m_longest.end() && longest->second > 0)
        m_widths[column] = std::min(kMaxColumnWidth, static_cast<double>(longest->second) + kWidthPadding);
    return Status::success();
}

Status XlsxSpreadsheet::autofitAll()
{
    if (!m_sheet)
        return Status::failure(QStringLiteral("There is no workbook to format."));
    for (const auto& entry : m_longest)
        autofitColumn(entry.first);
    return Status::success();
}

Status XlsxSpreadsheet::makeVisible()
{
    if (!m_workbook)
        return Status::failure(QStringLiteral("There is no workbook to show."));
    for (const auto& [column, width] : m_widths) {
        const auto c = static_cast<lxw_col_t>(column - 1);
        worksheet_set_column(m_sheet, c, c, width, nullptr);
    }
    lxw_workbook* const workbook = std::exchange(m_workbook, nullptr);
    m_sheet = nullptr;
    const lxw_error error = closeWorkbook(workbook, m_yield);
    if (error != LXW_NO_ERROR)
        return Status::failure(m_path + QStringLiteral(": ") + reason(error));
    m_written = true;
    return m_opener ? m_opener(m_path) : Status::success();
}

}  // namespace tallyweave::output
