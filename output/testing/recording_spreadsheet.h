// Test support: a spreadsheet that records every call of the export and can refuse calls.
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
    // Each call as text: "start", "addWorkbook", "cell R C TEXT", "autofit C", "autofitAll",
    // "makeVisible". Refused calls are recorded too.
    QStringList calls;
    // Asked before each call with its text; true makes the call fail with "refused: CALL".
    std::function<bool(const QString& call)> refuse;
    // Asked for each cell that is not refused; true makes the cell succeed with the note
    // "noted: CALL", as a cell kept only in part does.
    std::function<bool(const QString& call)> note;

    // The cells written so far: (row, column) -> text.
    const std::map<std::pair<int, int>, QString>& cells() const { return m_cells; }

    Status start() override { return record(QStringLiteral("start")); }
    Status addWorkbook() override { return record(QStringLiteral("addWorkbook")); }
    Status setCellText(int row, int column, const QString& text) override
    {
        const QString call = QStringLiteral("cell %1 %2 %3").arg(row).arg(column).arg(text);
        const Status status = record(call);
        if (!status.ok())
            return status;
        m_cells[{row, column}] = text;
        if (note && note(call))
            return Status::withNote(QStringLiteral("noted: ") + call);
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

    std::map<std::pair<int, int>, QString> m_cells;
};

}  // namespace tallyweave::output::testing
