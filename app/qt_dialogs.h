// The Dialogs of the real program: Qt's message box, input box and file dialogs.
#pragma once

#include <QPointer>

class QMessageBox;
#include <QWidget>

#include "app/dialogs.h"

namespace tallyweave::app {

// The name filters of a Qt file dialog for a filter of description|patterns| pairs:
// "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|" gives "Text Files (*.txt);;All Files (*)".
// The patterns come from the pattern part ("*.*" matches every name, also one without a dot);
// a filter without a bar is taken as Qt's own form and returned unchanged.
QString qtNameFilters(const QString& filter);

// The program's texts break lines with CR LF or a lone CR; Qt's labels break only at LF and
// would show a CR as a space.
QString displayedLines(const QString& text);

class QtDialogs final : public Dialogs {
public:
    // Boxes are owned by parent (the main window) once it is set.
    void setParent(QWidget* parent) { m_parent = parent; }

    Answer message(const QString& text, const QString& title, MessageButtons buttons,
                   MessageIcon icon) override;
    Answer messageWithCheckBox(const QString& text, const QString& title, MessageButtons buttons,
                               MessageIcon icon, const QString& checkText, bool* checked) override;
    Answer messageWithDetails(const QString& text, const QString& more, const QString& details,
                              const QString& title, MessageButtons buttons, MessageIcon icon) override;
    std::optional<QString> inputText(const QString& prompt, const QString& title,
                                     const QString& preset) override;
    QStringList openFiles(const QString& title, const QString& filter) override;
    QString saveFile(const QString& title, const QString& filter, int* chosenType = nullptr) override;
    QString browseFolder(const QString& prompt, const QString& initialFolder) override;
    std::optional<ReadingChoices> options(const ReadingChoices& current, const QString& title) override;

private:
    void prepare(QMessageBox& box, const QString& text, const QString& title, MessageButtons buttons,
                 MessageIcon icon) const;

    QPointer<QWidget> m_parent;
};

}  // namespace tallyweave::app
