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

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box; returns the button pressed.
    virtual Answer message(const QString& text, const QString& title, MessageButtons buttons,
                           MessageIcon icon) = 0;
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
};

}  // namespace tallyweave::app
