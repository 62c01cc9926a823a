// What an output tells its caller: Status for one operation, Report for a whole command whose
// failed steps the window shows in the error box (step number and description, each once).
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QString>

namespace tallyweave::output {

// The outcome of one operation: success; success with a note the user must see, because
// part of the value could not be kept; or failure. A note and a failure carry a one-line
// description.
class Status {
public:
    static Status success() { return Status(); }
    static Status withNote(QString description) { return Status(false, std::move(description)); }
    static Status failure(QString description) { return Status(true, std::move(description)); }

    bool ok() const { return !m_failed; }
    bool hasNote() const { return !m_failed && !m_description.isEmpty(); }
    const QString& description() const { return m_description; }

private:
    Status() = default;
    Status(bool failed, QString description) : m_failed(failed), m_description(std::move(description)) {}

    bool m_failed = false;
    QString m_description;
};

// One failed step of a command: the number the error box shows and what went wrong.
struct StepFailure {
    int step = 0;
    QString description;

    friend bool operator==(const StepFailure&, const StepFailure&) = default;
};

// Told of each failure of a command as it happens, so the user can see it at once.
using FailureListener = std::function<void(const StepFailure& failure)>;

// The failures of one command in the order they happened; empty when everything worked.
// A failure that would repeat for every remaining row or cell appears once.
class Report {
public:
    explicit Report(FailureListener listener = {}) : m_listener(std::move(listener)) {}

    bool ok() const { return m_failures.empty(); }
    const std::vector<StepFailure>& failures() const { return m_failures; }

    void fail(int step, QString description)
    {
        m_failures.push_back({step, std::move(description)});
        if (m_listener)
            m_listener(m_failures.back());
    }

private:
    FailureListener m_listener;
    std::vector<StepFailure> m_failures;
};

}  // namespace tallyweave::output
