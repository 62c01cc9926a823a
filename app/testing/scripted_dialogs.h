// Dialogs for tests: answers are queued in advance and every box asked for is recorded.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "app/dialogs.h"

namespace tallyweave::app::testing {

struct ShownBox {
    QString kind;  // "message", "input", "open", "save", "folder"
    QString text;
    QString title;
    app::MessageButtons buttons = app::MessageButtons::Ok;
    app::MessageIcon icon = app::MessageIcon::None;
    QString preset;
    QString checkText;  // the check box under the text, if any
    QString more;       // the second text and the details of a box with details
    QString details;
};

class ScriptedDialogs final : public app::Dialogs {
public:
    // Answers, taken in order by the boxes of their kind. Without one, a question is answered
    // No and every dialog is cancelled.
    std::deque<app::Answer> answers;
    std::deque<std::optional<QString>> inputs;
    std::deque<QStringList> openResults;
    std::deque<QString> saveResults;
    // The file type chosen in each save dialog (0-based); without one, the first.
    std::deque<int> saveTypes;
    std::deque<QString> folderResults;
    // Whether the user ticks the check box of each box that has one; without one, unticked.
    std::deque<bool> checks;
    // The choices made in each "Options" box; without one, it is cancelled.
    std::deque<app::ReadingChoices> optionChoices;
    // The choices each "Options" box showed.
    std::vector<app::ReadingChoices> optionsShown;
    // Called while a message box is "open", to act in the middle of a handler.
    std::function<void(const ShownBox&)> onMessage;

    std::vector<ShownBox> shown;

    app::Answer message(const QString& text, const QString& title, app::MessageButtons buttons,
                        app::MessageIcon icon) override;
    app::Answer messageWithCheckBox(const QString& text, const QString& title, app::MessageButtons buttons,
                                    app::MessageIcon icon, const QString& checkText, bool* checked) override;
    app::Answer messageWithDetails(const QString& text, const QString& more, const QString& details,
                                   const QString& title, app::MessageButtons buttons, app::MessageIcon icon) override;
    std::optional<QString> inputText(const QString& prompt, const QString& title,
                                     const QString& preset) override;
    QStringList openFiles(const QString& title, const QString& filter) override;
    QString saveFile(const QString& title, const QString& filter, int* chosenType = nullptr) override;
    QString browseFolder(const QString& prompt, const QString& initialFolder) override;
    std::optional<app::ReadingChoices> options(const app::ReadingChoices& current, const QString& title) override;

    // The texts of the message boxes shown so far, in order.
    QStringList messageTexts() const;

private:
    // Records a message box and answers it.
    app::Answer answer(const ShownBox& box);
};

}  // namespace tallyweave::app::testing
