/*
 * Builds the text of the program's error box and shows it through the Dialogs interface, either as
 * a plain box or with a check box whose tick is handed back. formLocation and folderWalkLocation
 * give the location part, applicationErrorText joins the description, location, step number and a
 * support request, and StepTrap::report counts each failure before showing it.
 */
#include "app/error_box.h"

namespace tallyweave::app {

namespace {
const QString kVersionDate = QStringLiteral("2021/08/31");
const QString kErrorTitle = QStringLiteral("Application Error");
}

QString formLocation(const QString& handler)
{
    return QStringLiteral("in TallyweaveProj") + kVersionDate + QStringLiteral(".Form1.") + handler + u' ';
}

QString folderWalkLocation()
{
    return QStringLiteral("in Corvane") + kVersionDate + QStringLiteral(".AddFolder.GetSubDirectories2016 ");
}

QString applicationErrorText(const QString& description, const QString& location, int step,
                             std::string_view supportAddress)
{
    // An empty support address picks the general request. Otherwise the address is decoded as
    // UTF-8 with its explicit size, since a string_view need not end in a null.
    const QString request = supportAddress.empty()
        ? QStringLiteral("Please report this message to whoever supplied this program.")
        : QStringLiteral("Please email screenshot of this message to ")
              + QString::fromUtf8(supportAddress.data(), static_cast<qsizetype>(supportAddress.size()));
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ")
           + QString::number(step) + QStringLiteral("\r\r") + request;
}

void showApplicationError(Dialogs& dialogs, const QString& location, int step,
                          const QString& description)
{
    dialogs.message(applicationErrorText(description, location, step), kErrorTitle, MessageButtons::Ok,
                    MessageIcon::Warning);
}

bool showApplicationErrorWithCheckBox(Dialogs& dialogs, const QString& location, int step,
                                      const QString& description, const QString& checkText)
{
    bool checked = false;
    dialogs.messageWithCheckBox(applicationErrorText(description, location, step), kErrorTitle,
                                MessageButtons::Ok, MessageIcon::Warning, checkText, &checked);
    return checked;
}

void StepTrap::report(int number, const QString& description)
{
    // The count goes up before the box is shown, so failures() includes this report.
    ++m_failures;
    showApplicationError(m_dialogs, m_location, number, description);
}

void StepTrap::report(int number, const std::exception& failure)
{
    // what() is read as UTF-8, which matches StepFailure: it stores its QString through
    // toStdString.
    report(number, QString::fromUtf8(failure.what()));
}

}  // namespace tallyweave::app
