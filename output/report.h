// What an output tells its caller: Status for one operation, Report for a whole command whose
// failed steps the window shows in the error box (step number and description, each once).
#pragma once

#include <utility>
#include <vector>

#include <QString>

namespace tallyweave::output {

// The outcome of one operation: success, or failure with a one-line description.
class Status {
public:
    static Status success() { return Status(); }
    static Status failure(QString description) { return Status(std::move(description)); }

    bool ok() const { return !m_failed; }
    const QString& description() const { return m_description; }

private:
    Status() = default;
    explicit Status(QString description) : m_failed(true), m_description(std::move(description)) {}

    bool m_failed = false;
    QString m_description;
};

// One failed step of a command: the number the error box shows and what went wrong.
struct StepFailure {
    int step = 0;
    QString description;

    friend bool operator==(const StepFailure&, const StepFailure&) = default;
};

// The failures of one command in the order they happened; empty when everything worked.
// A failure that would repeat for every remaining row or cell appears once.
class Report {
public:
    bool ok() const { return m_failures.empty(); }
    const std::vector<StepFailure>& failures() const { return m_failures; }

    void fail(int step, QString description) { m_failures.push_back({step, std::move(description)}); }

private:
    std::vector<StepFailure> m_failures;
};

}  // namespace tallyweave::output
