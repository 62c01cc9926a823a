// Every question and message the window shows goes through this interface, so handlers run
// offscreen in tests with scripted answers.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tallyweave::app {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Warning };
enum class Answer { Ok, Yes, No };

// What the "Options" box sets: how the text is cut into phrases. All off: at line breaks only.
struct ReadingChoices {
    bool stopAtPunctuation = false;    // "Phrases stop at punctuation"
    bool leaveOutStopWords = false;    // "Leave out phrases with stop words"
    QString stopWordsFile;             // the stop word list, one word a line
    bool htmlAsText = false;           // "Read HTML as text"
    bool operator==(const ReadingChoices&) const = default;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box; returns the button pressed.
    virtual Answer message(const QString& text, const QString& title, MessageButtons buttons,
                           MessageIcon icon) = 0;
    // A message box with a check box under its text, unticked when shown; checked receives its
    // state when the box closes. Without a check box of its own, an implementation shows the
    // plain box and answers unticked.
    virtual Answer messageWithCheckBox(const QString& text, const QString& title, MessageButtons buttons,
                                       MessageIcon icon, const QString& /*checkText*/, bool* checked)
    {
        *checked = false;
        return message(text, title, buttons, icon);
    }
    // A message box with a second line of text and details (a long list, one item a line) in a
    // list the user can read whole, resize and copy. Without such a box, an implementation shows
    // all three texts in a plain box.
    virtual Answer messageWithDetails(const QString& text, const QString& more, const QString& details,
                                      const QString& title, MessageButtons buttons, MessageIcon icon)
    {
        return message(text + QStringLiteral("\r\r") + more + QStringLiteral("\r\r") + details, title, buttons, icon);
    }
    // An input box; nothing when cancelled.
    virtual std::optional<QString> inputText(const QString& prompt, const QString& title,
                                             const QString& preset) = 0;
    // The open-files dialog; an empty list when cancelled. A filter is either Qt's own form
    // ("Text Files (*.txt);;All Files (*)") or pairs of a description and its patterns, each
    // part followed by a bar ("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|").
    virtual QStringList openFiles(const QString& title, const QString& filter) = 0;
    // The save dialog; an empty text when cancelled. It asks no overwrite question and adds no
    // extension: the caller gets the path exactly as chosen. The filter is given as for
    // openFiles(); chosenType, when given, receives the 0-based number of the file type the
    // user chose.
    virtual QString saveFile(const QString& title, const QString& filter, int* chosenType = nullptr) = 0;
    // The folder browser; an empty text when cancelled.
    virtual QString browseFolder(const QString& prompt, const QString& initialFolder) = 0;
    // The "Options" box, showing `current`; the choices made, or nothing when cancelled.
    virtual std::optional<ReadingChoices> options(const ReadingChoices& current, const QString& title) = 0;
};

}  // namespace tallyweave::app
