/*
 * Checks the Qt dialog layer in a running application. The filter and line-break conversions are
 * checked with tables of cases. The details and Options boxes are checked with a zero-delay timer:
 * once the modal box is open, it finds the widgets by object name, records what they show, acts on
 * them and closes the box. If the widgets are not found, the timer closes whatever modal widget is
 * open, so the call returns and the assertions fail instead of the test hanging.
 */
#include "app/qt_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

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
    // Each case pairs a filter with its expected Qt form. The last two, a filter already in Qt's
    // form and an empty one, contain no bar and are returned unchanged.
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
        // SCOPED_TRACE adds the case's name to any failure reported inside the loop.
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
    // The first case mixes CR LF with a doubled lone CR; the doubled CR must become an empty line,
    // not a single break.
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

namespace tallyweave::app {
namespace {

// Issue 17: the end box showed the files that could not be read in a pane about 170 px wide
// and 4 lines high, 60 failures wrapping into some 180 lines. They are a list, a line a file,
// wide enough for a path and its reason, in a box the user can resize, and the list can be
// copied.
TEST(QtDialogs, DetailsAreAWideListOfLinesInAResizableBoxAndCanBeCopied)
{
    QStringList failures;
    // Sixty lines, each a long path with a reason, so any wrapping or narrow pane would show.
    for (int i = 0; i < 60; ++i)
        failures << QStringLiteral("/home/someone/reports/quarter %1/notes.txt: Permission denied").arg(i);
    // The clipboard is set to a known text first, so the text read later can only have come from
    // the copy button.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    struct Seen {
        bool found = false;
        QString list;
        int lines = 0;
        bool readOnly = false;
        bool wraps = true;
        int visibleWidth = 0;
        int widestLine = 0;
        bool resizable = false;
        QString copied;
    } seen;
    // This runs once exec has started the box's event loop. messageWithDetails blocks until this
    // callback closes the box.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* list = box ? box->findChild<QPlainTextEdit*>(QStringLiteral("details")) : nullptr;
        auto* copy = box ? box->findChild<QPushButton*>(QStringLiteral("copyDetails")) : nullptr;
        auto* buttons = box ? box->findChild<QDialogButtonBox*>() : nullptr;
        if (!list || !copy || !buttons) {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        seen.found = true;
        seen.list = list->toPlainText();
        // The 60 failures, joined with CR LF, must give exactly 60 lines in the list.
        seen.lines = list->blockCount();
        seen.readOnly = list->isReadOnly();
        seen.wraps = list->lineWrapMode() != QPlainTextEdit::NoWrap;
        // The viewport's width, without frame and scroll bar, is what must hold the widest failure
        // line.
        seen.visibleWidth = list->viewport()->width();
        for (const QString& line : failures)
            seen.widestLine = std::max(seen.widestLine, list->fontMetrics().horizontalAdvance(line));
        // Resizable here means a size grip, plus room to shrink and to grow around the current
        // width.
        seen.resizable = box->isSizeGripEnabled() && box->minimumWidth() < box->width()
                         && box->maximumWidth() > box->width();
        copy->click();
        seen.copied = QGuiApplication::clipboard()->text();
        // Pressing OK closes the box and sets the answer checked below.
        buttons->button(QDialogButtonBox::Ok)->click();
    });

    QtDialogs dialogs;
    // The details are joined with CR LF, as the program's texts are; the list must show them with
    // LF only.
    const Answer answer = dialogs.messageWithDetails(QStringLiteral("Done."), QStringLiteral("60 files could not be read."),
                                                     failures.join(QStringLiteral("\r\n")), QStringLiteral("Tallyweave"),
                                                     MessageButtons::Ok, MessageIcon::None);

    EXPECT_EQ(answer, Answer::Ok);
    ASSERT_TRUE(seen.found) << "no box with a details list and a Copy button";
    EXPECT_EQ(seen.list, failures.join(u'\n'));
    EXPECT_EQ(seen.lines, 60);
    EXPECT_TRUE(seen.readOnly);
    EXPECT_FALSE(seen.wraps);
    EXPECT_GE(seen.visibleWidth, seen.widestLine);
    EXPECT_TRUE(seen.resizable);
    EXPECT_EQ(seen.copied, failures.join(u'\n'));
}

}  // namespace
}  // namespace tallyweave::app

namespace tallyweave::app {
namespace {

// The Options box shows the choices it is given, keeps the list's field greyed while stop
// words are off, and gives back what was ticked and typed; Cancel gives nothing.
TEST(QtDialogs, OptionsBoxShowsAndGivesBackTheReadingChoices)
{
    // The starting choices are punctuation off, stop words off, a list path, and HTML as text on.
    // The checks below confirm that each is shown that way.
    const ReadingChoices current{false, false, QStringLiteral("/lists/english.txt"), true};
    struct Seen {
        bool found = false;
        bool punctuation = true, stopWords = true, fileEnabled = true, html = false;
        QString file;
    } seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* punctuation = box ? box->findChild<QCheckBox*>(QStringLiteral("StopAtPunctuation")) : nullptr;
        auto* stopWords = box ? box->findChild<QCheckBox*>(QStringLiteral("LeaveOutStopWords")) : nullptr;
        auto* file = box ? box->findChild<QLineEdit*>(QStringLiteral("StopWordsFile")) : nullptr;
        auto* html = box ? box->findChild<QCheckBox*>(QStringLiteral("HtmlAsText")) : nullptr;
        auto* buttons = box ? box->findChild<QDialogButtonBox*>() : nullptr;
        if (!punctuation || !stopWords || !file || !html || !buttons) {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            return;
        }
        // Records the opening state, then flips each of the three check boxes and types a new path
        // before pressing OK.
        seen = {true, punctuation->isChecked(), stopWords->isChecked(), file->isEnabled(), html->isChecked(), file->text()};
        html->click();
        punctuation->click();
        stopWords->click();
        // Stop words were ticked just before, so the field is enabled. The new text differs from
        // the shown path, so it is returned exactly as typed.
        file->setText(QStringLiteral("/lists/mine.txt"));
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    QtDialogs dialogs;
    const std::optional<ReadingChoices> chosen = dialogs.options(current, QStringLiteral("Tallyweave"));
    ASSERT_TRUE(seen.found) << "no box with the two choices and the list's field";
    EXPECT_FALSE(seen.punctuation);
    EXPECT_FALSE(seen.stopWords);
    // The field is greyed out because the given choices have stop words off.
    EXPECT_FALSE(seen.fileEnabled);
    EXPECT_TRUE(seen.html);
    EXPECT_EQ(seen.file, QStringLiteral("/lists/english.txt"));
    ASSERT_TRUE(chosen);
    // Every flipped tick and the typed path must come back.
    EXPECT_EQ(*chosen, (ReadingChoices{true, true, QStringLiteral("/lists/mine.txt"), false}));

    // The second run presses Cancel, so options returns no value.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(dialogs.options(current, QStringLiteral("Tallyweave")));
}

}  // namespace
}  // namespace tallyweave::app
