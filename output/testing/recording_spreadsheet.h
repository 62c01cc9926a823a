// Test support: a spreadsheet that records every call of the export and can refuse calls, and
// one that hands its calls on to another.
#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "output/spreadsheet.h"

namespace tallyweave::output::testing {

class RecordingSpreadsheet : public Spreadsheet {
public:
    // Each call as text: "start", "addWorkbook", "cell R C TEXT", "addSheet", "autofit C",
    // "autofitAll", "makeVisible". Refused calls are recorded too.
    QStringList calls;
    // Asked before each call with its text; true makes the call fail with "refused: CALL".
    std::function<bool(const QString& call)> refuse;
    // Asked for each cell that is not refused; true makes the cell succeed with the note
    // "noted: CALL", as a cell kept only in part does.
    std::function<bool(const QString& call)> note;

    // The rows a sheet holds, as rowsPerSheet() tells the export.
    int sheetRows = kSheetRows;

    // The cells written so far to a sheet (0 the first): (row, column) -> text.
    const std::map<std::pair<int, int>, QString>& cells(std::size_t sheet = 0) const
    {
        static const std::map<std::pair<int, int>, QString> none;
        return sheet < m_cells.size() ? m_cells[sheet] : none;
    }
    std::size_t sheetCount() const { return m_cells.size(); }

    Status start() override { return record(QStringLiteral("start")); }
    Status addWorkbook() override { return record(QStringLiteral("addWorkbook")); }
    Status setCellText(int row, int column, const QString& text) override
    {
        const QString call = QStringLiteral("cell %1 %2 %3").arg(row).arg(column).arg(text);
        const Status status = record(call);
        if (!status.ok())
            return status;
        // As a real sheet, none holds a row beyond its last.
        if (row < 1 || row > sheetRows)
            return Status::failure(QStringLiteral("row out of range: ") + call);
        m_cells.back()[{row, column}] = text;
        if (note && note(call))
            return Status::withNote(QStringLiteral("noted: ") + call);
        return status;
    }
    int rowsPerSheet() const override { return sheetRows; }
    Status addSheet() override
    {
        const Status status = record(QStringLiteral("addSheet"));
        if (status.ok())
            m_cells.emplace_back();
        return status;
    }
    Status autofitColumn(int column) override { return record(QStringLiteral("autofit %1").arg(column)); }
    Status autofitAll() override { return record(QStringLiteral("autofitAll")); }
    Status makeVisible() override { return record(QStringLiteral("makeVisible")); }

private:
    Status record(const QString& call)
    {
        calls << call;
        if (refuse && refuse(call))
            return Status::failure(QStringLiteral("refused: ") + call);
        return Status::success();
    }

    std::vector<std::map<std::pair<int, int>, QString>> m_cells{1};
};

// Hands every call on to another spreadsheet, so that a test keeps the recording after the
// window has let go of the spreadsheet it was given.
class ForwardingSpreadsheet final : public Spreadsheet {
public:
    explicit ForwardingSpreadsheet(Spreadsheet& target) : m_target(target) {}
    Status start() override { return m_target.start(); }
    Status addWorkbook() override { return m_target.addWorkbook(); }
    Status setCellText(int row, int column, const QString& text) override
    {
        return m_target.setCellText(row, column, text);
    }
    int rowsPerSheet() const override { return m_target.rowsPerSheet(); }
    Status addSheet() override { return m_target.addSheet(); }
    Status autofitColumn(int column) override { return m_target.autofitColumn(column); }
    Status autofitAll() override { return m_target.autofitAll(); }
    Status makeVisible() override { return m_target.makeVisible(); }

private:
    Spreadsheet& m_target;
};

}  // namespace tallyweave::output::testing
