#include "output/xlsx_spreadsheet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include "output/spreadsheet_program.h"

namespace tallyweave::output {
namespace {

static_assert(Spreadsheet::kSheetRows == LXW_ROW_MAX);

// Widths in characters of the default font; the spreadsheet programs accept at most 255.
constexpr double kMaxColumnWidth = 255.0;
constexpr double kWidthPadding = 1.0;

// The most characters a cell holds.
constexpr qsizetype kMaxCellCharacters = 32767;

QString reason(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// True when text[i] starts "_x" and four hex digits and "_", the form in which a workbook
// escapes a character.
bool startsEscape(const QString& text, qsizetype i)
{
    if (i + 7 > text.size() || text[i] != u'_' || text[i + 1] != u'x' || text[i + 6] != u'_')
        return false;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        const char16_t c = text[k].unicode();
        if (c >= 0x80 || !std::isxdigit(c))
            return false;
    }
    return true;
}

struct CellText {
    QString written;      // as the workbook stores it
    qsizetype kept = 0;   // characters of the text it holds
};

// True for a UTF-16 unit that the workbook's XML holds as it is: tab, line feed and every
// character XML allows from U+0020 on, but not U+FFFE, U+FFFF or half of a surrogate pair
// (a whole pair is taken before this is asked). A carriage return is escaped too, as XML
// readers turn it into a line feed.
bool storedAsIs(char16_t c)
{
    return c == u'\t' || c == u'\n' || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
}

// The text as a workbook stores it: every character the XML cannot hold as it is (control
// characters, U+FFFE, U+FFFF, half a surrogate pair) as "_xHHHH_", so a NUL no longer cuts the
// text short and the workbook still opens, and a "_" that would start such an escape as
// "_x005F_", so the cell reads back exactly as the text. When the stored form would be longer
// than a cell holds, only as much of the text as fits is taken, never half a character.
CellText storedText(const QString& text)
{
    CellText cell;
    cell.written.reserve(std::min(text.size(), kMaxCellCharacters));
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text[i].unicode();
        QString piece;
        qsizetype length = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            piece = text.mid(i, length = 2);
        else if (!storedAsIs(c))
            piece = QStringLiteral("_x") + QString::number(c, 16).toUpper().rightJustified(4, u'0') + u'_';
        else if (c == u'_' && startsEscape(text, i))
            piece = QStringLiteral("_x005F_");
        else
            piece = text[i];
        if (cell.written.size() + piece.size() > kMaxCellCharacters)
            break;
        cell.written += piece;
        i += length;
        cell.kept = i;
    }
    return cell;
}

struct Closed {
    lxw_error error = LXW_NO_ERROR;
    int systemError = 0;  // errno when the workbook could not be written
};

Closed closeNow(lxw_workbook* workbook)
{
    errno = 0;
    const lxw_error error = workbook_close(workbook);
    return {error, error == LXW_NO_ERROR ? 0 : errno};
}

// Writes the workbook file and frees the workbook. Compressing a large sheet takes long, so it
// runs on a helper thread, the only one to touch the workbook meanwhile, while the caller's
// thread keeps yielding; without a yield, or without a thread to spare, it runs right here.
Closed closeWorkbook(lxw_workbook* workbook, const Yield& yield)
{
    if (yield.run) {
        std::future<Closed> closing;
        try {
            closing = std::async(std::launch::async, [workbook] { return closeNow(workbook); });
        } catch (const std::system_error&) {
        }
        if (closing.valid()) {
            const auto interval = std::max(yield.interval, std::chrono::milliseconds(1));
            while (closing.wait_for(interval) != std::future_status::ready)
                yield.run();
            return closing.get();
        }
    }
    return closeNow(workbook);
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
    m_sheets.clear();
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

    // The workbook's own temporary files go beside it, so a full disk is the folder's.
    QByteArray tmpdir = QFile::encodeName(m_folder);
    lxw_workbook_options options{};
    options.tmpdir = tmpdir.data();
    m_workbook = workbook_new_opt(QFile::encodeName(m_path).constData(), &options);
    if (m_workbook)
        m_sheet = workbook_add_worksheet(m_workbook, nullptr);
    if (!m_sheet) {
        discard();
        return Status::failure(QStringLiteral("Cannot create a workbook (out of memory)."));
    }
    m_sheets.push_back(m_sheet);
    return Status::success();
}

void XlsxSpreadsheet::setRowsPerSheet(int rows)
{
    m_rowsPerSheet = std::clamp(rows, 2, kSheetRows);
}

Status XlsxSpreadsheet::addSheet()
{
    if (!m_workbook)
        return Status::failure(QStringLiteral("There is no workbook to add a sheet to."));
    lxw_worksheet* const sheet = workbook_add_worksheet(m_workbook, nullptr);
    if (!sheet)
        return Status::failure(QStringLiteral("Cannot add sheet %1 to the workbook (out of memory).").arg(m_sheets.size() + 1));
    m_sheets.push_back(sheet);
    m_sheet = sheet;
    return Status::success();
}

Status XlsxSpreadsheet::setCellText(int row, int column, const QString& text)
{
    if (!m_sheet)
        return Status::failure(QStringLiteral("There is no workbook to write to."));
    const QString cell = QStringLiteral("Cell (row %1, column %2): ").arg(row).arg(column);
    const CellText stored = storedText(text);
    lxw_error error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    if (row >= 1 && row <= m_rowsPerSheet && column >= 1 && column <= LXW_COL_MAX)
        error = worksheet_write_string(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(column - 1),
                                       stored.written.toUtf8().constData(), nullptr);
    if (error != LXW_NO_ERROR)
        return Status::failure(cell + reason(error));
    qsizetype& longest = m_longest[column];
    longest = std::max(longest, stored.kept);
    if (stored.kept < text.size()) {
        const QLocale numbers(QLocale::English);
        return Status::withNote(cell + reason(LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED)
                                + QStringLiteral(" Its first %1 of %2 characters were written.")
                                      .arg(numbers.toString(stored.kept), numbers.toString(text.size())));
    }
    return Status::success();
}

Status XlsxSpreadsheet::setCellNumber(int row, int column, double value)
{
    if (!m_sheet)
        return Status::failure(QStringLiteral("There is no workbook to write to."));
    lxw_error error = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
    if (row >= 1 && row <= m_rowsPerSheet && column >= 1 && column <= LXW_COL_MAX)
        error = worksheet_write_number(m_sheet, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(column - 1),
                                       value, nullptr);
    if (error != LXW_NO_ERROR)
        return Status::failure(QStringLiteral("Cell (row %1, column %2): ").arg(row).arg(column) + reason(error));
    qsizetype& longest = m_longest[column];
    longest = std::max(longest, QString::number(value, 'g', 17).size());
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
    // Every sheet gets the widths: the rows of one table, continued.
    for (lxw_worksheet* sheet : m_sheets) {
        for (const auto& [column, width] : m_widths) {
            const auto c = static_cast<lxw_col_t>(column - 1);
            worksheet_set_column(sheet, c, c, width, nullptr);
        }
    }
    lxw_workbook* const workbook = std::exchange(m_workbook, nullptr);
    m_sheet = nullptr;
    m_sheets.clear();
    const Closed closed = closeWorkbook(workbook, m_yield);
    if (closed.error != LXW_NO_ERROR) {
        // The system's reason ("No space left on device") says more than the library's.
        if (closed.systemError != 0)
            return Status::failure(m_folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(closed.systemError)));
        return Status::failure(m_path + QStringLiteral(": ") + reason(closed.error));
    }
    m_written = true;
    return m_opener ? m_opener(m_path) : Status::success();
}

}  // namespace tallyweave::output
