// The one error box of the program's working handlers, and the trap that runs a handler as
// numbered steps: a failed step is reported with its number and the handler goes on.
#pragma once

#include <stdexcept>
#include <string_view>

#include <QString>

#include "app/dialogs.h"
#include "config/tallyweave_config.h"

namespace tallyweave::app {

// A failure of a step, with the one-line description the box shows.
class StepFailure : public std::runtime_error {
public:
    explicit StepFailure(const QString& description)
        : std::runtime_error(description.toStdString()) {}
};

// "in TallyweaveProj2021/08/31.Form1." + handler + " ", the location text of a window handler.
QString formLocation(const QString& handler);
// The location text of the folder walk.
QString folderWalkLocation();

// The error box text: description, CR LF, location, "at line ", step, CR CR, then the request
// to e-mail a screenshot to the support address or, without one, to report the message to
// whoever supplied the program.
QString applicationErrorText(const QString& description, const QString& location, int step,
                             std::string_view supportAddress = kSupportAddress);
void showApplicationError(Dialogs& dialogs, const QString& location, int step,
                          const QString& description);
// The same box with a check box under its text; returns whether the user ticked it.
bool showApplicationErrorWithCheckBox(Dialogs& dialogs, const QString& location, int step,
                                      const QString& description, const QString& checkText);

class StepTrap {
public:
    StepTrap(Dialogs& dialogs, QString location) : m_dialogs(dialogs), m_location(std::move(location)) {}

    // Runs one step; a failure is reported with the step's number and the handler goes on.
    template <typename Body>
    void step(int number, Body&& body)
    {
        try {
            body();
        } catch (const std::exception& failure) {
            report(number, failure);
        }
    }

    // A step that tests a condition. When the test itself fails, the failure is reported and
    // true is returned: the step the test governs runs as if the test had passed.
    template <typename Condition>
    bool test(int number, Condition&& condition)
    {
        try {
            return condition();
        } catch (const std::exception& failure) {
            report(number, failure);
            return true;
        }
    }

    // The advance of a loop to its next pass. When it fails, the failure is reported and false
    // is returned: the loop ends and the step after it follows.
    template <typename Advance>
    bool advance(int number, Advance&& next)
    {
        try {
            return next();
        } catch (const std::exception& failure) {
            report(number, failure);
            return false;
        }
    }

    void report(int number, const QString& description);
    const QString& location() const { return m_location; }
    int failures() const { return m_failures; }

private:
    void report(int number, const std::exception& failure);

    Dialogs& m_dialogs;
    QString m_location;
    int m_failures = 0;
};

}  // namespace tallyweave::app
