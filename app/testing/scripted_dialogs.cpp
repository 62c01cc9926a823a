/*
 * Records every box a test's code asks for in shown, then answers it from the front of the queue
 * of its kind, falling back to No, a cancel or an empty result when that queue is empty. The three
 * message boxes share answer(), which calls onMessage while the box counts as open. Check boxes
 * and save types draw on queues of their own, apart from the answers and paths. messageTexts reads
 * shown back, keeping only message boxes.
 */
#include "app/testing/scripted_dialogs.h"

namespace tallyweave::app::testing {

app::Answer ScriptedDialogs::message(const QString& text, const QString& title,
                                     app::MessageButtons buttons, app::MessageIcon icon)
{
    return answer({QStringLiteral("message"), text, title, buttons, icon, {}, {}, {}, {}});
}

// The tick is taken from checks before the box is answered, even for an OK-only box: with checks
// {true} and OK buttons, checked becomes true, Ok comes back and answers is untouched.
app::Answer ScriptedDialogs::messageWithCheckBox(const QString& text, const QString& title,
                                                 app::MessageButtons buttons, app::MessageIcon icon,
                                                 const QString& checkText, bool* checked)
{
    *checked = !checks.empty() && checks.front();
    if (!checks.empty())
        checks.pop_front();
    // Only the check text is recorded; the tick itself is not kept in the record.
    return answer({QStringLiteral("message"), text, title, buttons, icon, {}, checkText, {}, {}});
}

app::Answer ScriptedDialogs::messageWithDetails(const QString& text, const QString& more, const QString& details,
                                                const QString& title, app::MessageButtons buttons,
                                                app::MessageIcon icon)
{
    return answer({QStringLiteral("message"), text, title, buttons, icon, {}, {}, more, details});
}

app::Answer ScriptedDialogs::answer(const ShownBox& box)
{
    const app::MessageButtons buttons = box.buttons;
    shown.push_back(box);
    // Runs after the box is recorded and before any answer is taken, so the callback sees this box
    // in shown, and an answer it queues is the one this box returns.
    if (onMessage)
        onMessage(box);
    // An OK-only box returns Ok without consuming a queued answer, which stays for the next
    // question.
    if (buttons == app::MessageButtons::Ok)
        return app::Answer::Ok;
    if (answers.empty())
        return app::Answer::No;
    const app::Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<QString> ScriptedDialogs::inputText(const QString& prompt, const QString& title,
                                                  const QString& preset)
{
    // The preset goes into the preset field of the record.
    shown.push_back({QStringLiteral("input"), prompt, title, {}, {}, preset, {}, {}, {}});
    if (inputs.empty())
        return std::nullopt;
    // A queued nullopt stands for Cancel and is consumed: inputs {nullopt, "x"} cancel the first
    // box and return "x" to the second. An empty queue also cancels, but consumes nothing.
    const bool cancelled = !inputs.front().has_value();
    const QString text = inputs.front().value_or(QString());
    inputs.pop_front();
    if (cancelled)
        return std::nullopt;
    return text;
}

QStringList ScriptedDialogs::openFiles(const QString& title, const QString& filter)
{
    // The filter is kept in the record's text field.
    shown.push_back({QStringLiteral("open"), filter, title, {}, {}, {}, {}, {}, {}});
    if (openResults.empty())
        return {};
    QStringList result = openResults.front();
    openResults.pop_front();
    return result;
}

QString ScriptedDialogs::saveFile(const QString& title, const QString& filter, int* chosenType)
{
    shown.push_back({QStringLiteral("save"), filter, title, {}, {}, {}, {}, {}, {}});
    // The type queue advances on its own: with saveTypes {2} and no saveResults, chosenType is set
    // to 2 and the path comes back empty.
    const int type = saveTypes.empty() ? 0 : saveTypes.front();
    if (!saveTypes.empty())
        saveTypes.pop_front();
    // chosenType may be null, and then the type is dropped.
    if (chosenType)
        *chosenType = type;
    if (saveResults.empty())
        return {};
    QString result = saveResults.front();
    saveResults.pop_front();
    return result;
}

std::optional<app::ReadingChoices> ScriptedDialogs::options(const app::ReadingChoices& current, const QString& title)
{
    // current is kept before the queue is checked, so optionsShown also grows for a box that is
    // cancelled.
    shown.push_back({QStringLiteral("options"), {}, title, {}, {}, {}, {}, {}, {}});
    optionsShown.push_back(current);
    if (optionChoices.empty())
        return std::nullopt;
    app::ReadingChoices chosen = optionChoices.front();
    optionChoices.pop_front();
    return chosen;
}

QString ScriptedDialogs::browseFolder(const QString& prompt, const QString& initialFolder)
{
    // The initial folder is kept in the preset field, and the title is left empty.
    shown.push_back({QStringLiteral("folder"), prompt, {}, {}, {}, initialFolder, {}, {}, {}});
    if (folderResults.empty())
        return {};
    QString result = folderResults.front();
    folderResults.pop_front();
    return result;
}

QStringList ScriptedDialogs::messageTexts() const
{
    QStringList texts;
    // Boxes with a check box and boxes with details are recorded as "message" too, so their texts
    // are included.
    for (const ShownBox& box : shown)
        if (box.kind == QStringLiteral("message"))
            texts << box.text;
    return texts;
}

}  // namespace tallyweave::app::testing
