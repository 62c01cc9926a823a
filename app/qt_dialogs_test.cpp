#include "app/qt_dialogs.h"

#include <gtest/gtest.h>

#include "output/testing/qt_printers.h"

namespace tallyweave::app {
namespace {

TEST(QtNameFilters, TurnsDescriptionPatternPairsIntoQtFilters)
{
    struct Case {
        const char* name;
        QString filter;
        QString qt;
    };
    const Case cases[] = {
        {"the save dialog's filter", "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|",
         "Text Files (*.txt);;All Files (*)"},
        {"the add-files dialog's filter", "All Files (*.*)|*.*|", "All Files (*)"},
        {"without the closing bar", "Text Files (*.txt)|*.txt", "Text Files (*.txt)"},
        {"the pattern part decides, not the description", "Web Pages|*.htm;*.html|", "Web Pages (*.htm *.html)"},
        {"a pair without patterns matches everything", "Anything||", "Anything (*)"},
        {"Qt's own form is kept", "Text Files (*.txt);;All Files (*)", "Text Files (*.txt);;All Files (*)"},
        {"no filter", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qtNameFilters(c.filter), c.qt);
    }
}

}  // namespace
}  // namespace tallyweave::app

namespace tallyweave::app {
namespace {

TEST(DisplayedLines, ShowsEveryCarriageReturnAsALineBreak)
{
    struct Case { const char* name; QString text; QString shown; };
    const Case cases[] = {
        {"error box", QStringLiteral("Overflow\r\nin X at line 142\r\rPlease email"),
         QStringLiteral("Overflow\nin X at line 142\n\nPlease email")},
        {"extension prompt", QStringLiteral("Enter file extension to load:\r\r(* for all files)"),
         QStringLiteral("Enter file extension to load:\n\n(* for all files)")},
        {"plain", QStringLiteral("Done."), QStringLiteral("Done.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayedLines(c.text), c.shown);
    }
}

}  // namespace
}  // namespace tallyweave::app
