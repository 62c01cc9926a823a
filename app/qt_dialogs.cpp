/*
 * Turns the Dialogs calls into Qt widgets: message boxes set up by prepare and shown by run, a
 * custom details dialog with an unwrapped list that can be copied, input and file dialogs, and the
 * Options box. Filters written as description|pattern pairs go through qtNameFilters before any
 * file dialog sees them. Every text shown goes through displayedLines, so CR and CR LF both break
 * lines. Chosen paths are read from the dialog's URL and passed through the filelist helpers
 * instead of being taken from the shown name. Boxes are parented to m_parent, which stays null
 * until setParent is called.
 */
#include "app/qt_dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "filelist/system_path.h"

namespace tallyweave::app {

QString qtNameFilters(const QString& filter)
{
    if (!filter.contains(u'|'))
        return filter;
    // Parts alternate description and patterns. The trailing bar leaves an empty last part, which
    // the i + 1 bound skips. A description with no pattern part after it is dropped as well:
    // "A|*.a|B" gives only the A filter.
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        // The description's own pattern list would be read as the patterns; the pattern part
        // says which names match.
        const qsizetype open = description.lastIndexOf(QStringLiteral("("));
        // The check open > 0 keeps a description that is nothing but a bracketed list. "Text Files
        // (*.txt)" becomes "Text Files" and gets its list back from the pattern part.
        if (open > 0 && description.endsWith(u')'))
            description = description.left(open).trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
            const QString p = pattern.trimmed();
            patterns << (p == QStringLiteral("*.*") ? QStringLiteral("*") : p);
        }
        // A pair whose description and patterns are both empty is left out. A description alone
        // becomes a filter that matches every name.
        if (description.isEmpty() && patterns.isEmpty())
            continue;
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        filters << description + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    // Qt separates filters with ";;", and saveFile splits on the same separator to find the index
    // of the chosen filter.
    return filters.join(QStringLiteral(";;"));
}

QString displayedLines(const QString& text)
{
    QString shown = text;
    // CR LF is replaced first, so it becomes one LF and not two; any CR still left is a lone one
    // and becomes a line break of its own.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

namespace {

// Shows the box and turns the button pressed into the answer.
Answer run(QMessageBox& box, MessageButtons buttons)
{
    // exec blocks in a local event loop until the box is closed.
    const int pressed = box.exec();
    // A box with only OK always answers Ok, however it was closed. In a Yes/No box, anything other
    // than Yes counts as No.
    if (buttons == MessageButtons::Ok)
        return Answer::Ok;
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

}  // namespace

void QtDialogs::prepare(QMessageBox& box, const QString& text, const QString& title, MessageButtons buttons,
                        MessageIcon icon) const
{
    // Passing the box's own window flags keeps it a separate window. Setting a parent without them
    // would turn it into a child widget drawn inside the main window.
    box.setParent(m_parent, box.windowFlags());
    // Only Warning gets an icon; every other MessageIcon shows none.
    box.setIcon(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(displayedLines(text));
    box.setStandardButtons(buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
}

Answer QtDialogs::message(const QString& text, const QString& title, MessageButtons buttons,
                          MessageIcon icon)
{
    QMessageBox box;
    prepare(box, text, title, buttons, icon);
    return run(box, buttons);
}

Answer QtDialogs::messageWithCheckBox(const QString& text, const QString& title, MessageButtons buttons,
                                      MessageIcon icon, const QString& checkText, bool* checked)
{
    QMessageBox box;
    prepare(box, text, title, buttons, icon);
    // The box owns the check box as its parent, so the check box is still alive after exec returns
    // and its state can be read.
    auto* check = new QCheckBox(checkText, &box);
    box.setCheckBox(check);
    const Answer answer = run(box, buttons);
    *checked = check->isChecked();
    return answer;
}

Answer QtDialogs::messageWithDetails(const QString& text, const QString& more, const QString& details,
                                     const QString& title, MessageButtons buttons, MessageIcon icon)
{
    // A message box shows details in a narrow pane that wraps every line; a list of failed
    // files needs one line per file, wide enough for a path and its reason.
    QDialog box(m_parent);
    box.setObjectName(QStringLiteral("DetailsBox"));
    box.setWindowTitle(title);
    box.setSizeGripEnabled(true);
    // The layouts and widgets are all owned by the box on the stack and are destroyed with it when
    // the method returns.
    auto* layout = new QVBoxLayout(&box);
    auto* top = new QHBoxLayout;
    if (icon == MessageIcon::Warning) {
        auto* picture = new QLabel(&box);
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        picture->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, &box).pixmap(side, side));
        top->addWidget(picture, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    // The main text and the extra line each get a label whose text can be selected, above the
    // list.
    for (const QString& line : {text, more}) {
        auto* label = new QLabel(displayedLines(line), &box);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(label);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* list = new QPlainTextEdit(&box);
    // The test finds the list and the copy button by these object names.
    list->setObjectName(QStringLiteral("details"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setPlainText(displayedLines(details));
    layout->addWidget(list, 1);

    auto* buttonBox = new QDialogButtonBox(
        buttons == MessageButtons::YesNo ? QDialogButtonBox::Yes | QDialogButtonBox::No : QDialogButtonBox::Ok, &box);
    QPushButton* copy = buttonBox->addButton(QObject::tr("Copy List"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyDetails"));
    // The connection is tied to the list. It copies the list's text, whose line breaks are already
    // LF.
    QObject::connect(copy, &QPushButton::clicked, list, [list] { QGuiApplication::clipboard()->setText(list->toPlainText()); });
    // This is the answer when the box closes without a standard button, for example by Escape or
    // the window's close button: Ok for an OK box, No for a Yes/No box.
    Answer answer = buttons == MessageButtons::Ok ? Answer::Ok : Answer::No;
    QObject::connect(buttonBox, &QDialogButtonBox::clicked, &box, [&](QAbstractButton* pressed) {
        switch (buttonBox->standardButton(pressed)) {
        case QDialogButtonBox::Ok: answer = Answer::Ok; break;
        case QDialogButtonBox::Yes: answer = Answer::Yes; break;
        case QDialogButtonBox::No: answer = Answer::No; break;
        default: return;  // "Copy List" leaves the box open
        }
        // accept ends exec. answer is captured by reference, so the value set here is what the
        // method returns.
        box.accept();
    });
    layout->addWidget(buttonBox);

    // Wide enough for the longest line and tall enough for the list, within most of the screen.
    const QFontMetrics metrics(list->font());
    int widest = 0;
    // The lines come from the list, whose text has already been through displayedLines, so
    // splitting at LF finds every line.
    const QStringList lines = list->toPlainText().split(u'\n');
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QScreen* screen = m_parent ? m_parent->screen() : QGuiApplication::primaryScreen();
    // The room is 90% of the available area of the parent's screen, or of the primary screen when
    // there is no parent. With no screen at all it is 1200 by 800.
    const QSize room = screen ? screen->availableGeometry().size() * 9 / 10 : QSize(1200, 800);
    // The frame is both borders, one scroll bar's width and 16 pixels of margin.
    const int frame = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    // The list is at most 30 lines tall, so 60 failure lines give a 30-line list that scrolls.
    const int listHeight = std::min<int>(static_cast<int>(lines.size()), 30) * metrics.lineSpacing() + frame;
    // This is the space the rest of the dialog needs: the layout's size hint minus the list's own.
    const QSize around = layout->sizeHint() - list->sizeHint();
    // The width is clamped between 420 and the room, and stays 420 if the room is narrower. For
    // example, a widest line of 500 px, a frame of 40 and 30 around gives 570. The height is
    // capped by the room, with a floor of 300 on that cap.
    box.resize(std::clamp(widest + frame + around.width(), 420, std::max(room.width(), 420)),
               std::min(listHeight + around.height(), std::max(room.height(), 300)));
    box.exec();
    return answer;
}

std::optional<QString> QtDialogs::inputText(const QString& prompt, const QString& title,
                                            const QString& preset)
{
    bool ok = false;
    // ok is false when the user cancels, and that gives nullopt. An empty text that was accepted
    // is returned as an empty string.
    const QString text = QInputDialog::getText(m_parent, title, displayedLines(prompt), QLineEdit::Normal, preset, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

namespace {

// A chosen path as the system's bytes: the desktop's own dialogs hand over file addresses
// with every byte, Qt's own dialog shows a name that is not UTF-8 with U+FFFD in it.
QString chosenPath(const QUrl& url)
{
    return filelist::recoverShownPath(filelist::pathFromUrl(url));
}

}  // namespace

QStringList QtDialogs::openFiles(const QString& title, const QString& filter)
{
    QStringList paths;
    // URLs are asked for instead of names, so each path goes through chosenPath.
    for (const QUrl& url : QFileDialog::getOpenFileUrls(m_parent, title, QUrl(), qtNameFilters(filter)))
        paths.append(chosenPath(url));
    return paths;
}

QString QtDialogs::saveFile(const QString& title, const QString& filter, int* chosenType)
{
    // The program asks its own overwrite question.
    const QString filters = qtNameFilters(filter);
    QString selected;
    const QString path = QFileDialog::getSaveFileName(m_parent, title, QString(), filters, &selected,
                                                      QFileDialog::DontConfirmOverwrite);
    if (chosenType)
        *chosenType = std::max<int>(0, static_cast<int>(filters.split(QStringLiteral(";;")).indexOf(selected)));
    return path;
}

QString QtDialogs::browseFolder(const QString& prompt, const QString& initialFolder)
{
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(
        m_parent, prompt, QUrl::fromLocalFile(filelist::pathForDisplay(initialFolder)), QFileDialog::ShowDirsOnly);
    // Cancel gives an empty URL, and so an empty path.
    return chosen.isEmpty() ? QString() : chosenPath(chosen);
}

std::optional<ReadingChoices> QtDialogs::options(const ReadingChoices& current, const QString& title)
{
    QDialog box(m_parent);
    box.setObjectName(QStringLiteral("OptionsBox"));
    box.setWindowTitle(title + QStringLiteral(" - Options"));
    auto* punctuation = new QCheckBox(QStringLiteral("Phrases stop at punctuation"), &box);
    punctuation->setObjectName(QStringLiteral("StopAtPunctuation"));
    punctuation->setToolTip(QStringLiteral("A word ending in . ! ? ; : or \u2026 (before any closing quotes or "
                                           "brackets) ends every phrase it is in."));
    punctuation->setChecked(current.stopAtPunctuation);
    auto* stopWords = new QCheckBox(QStringLiteral("Leave out phrases with stop words"), &box);
    stopWords->setObjectName(QStringLiteral("LeaveOutStopWords"));
    stopWords->setToolTip(QStringLiteral("A phrase that holds a word of the list is left out, and no phrase "
                                         "is formed across it."));
    stopWords->setChecked(current.leaveOutStopWords);
    // The field shows the path in its display form. If it is left unchanged, the stored form is
    // given back at the end.
    auto* file = new QLineEdit(filelist::pathForDisplay(current.stopWordsFile), &box);
    file->setObjectName(QStringLiteral("StopWordsFile"));
    // The field is at least about 48 average characters wide.
    file->setMinimumWidth(box.fontMetrics().averageCharWidth() * 48);
    auto* browse = new QPushButton(QStringLiteral("Browse\u2026"), &box);
    // Browse starts at the path currently in the field. A cancelled choice leaves the field as it
    // was.
    QObject::connect(browse, &QPushButton::clicked, &box, [&box, file] {
        const QUrl chosen = QFileDialog::getOpenFileUrl(&box, QStringLiteral("Stop word list"),
                                                        QUrl::fromLocalFile(file->text()),
                                                        QStringLiteral("Text Files (*.txt);;All Files (*)"));
        if (!chosen.isEmpty())
            file->setText(filelist::pathForDisplay(chosenPath(chosen)));
    });
    // The field and Browse are enabled only while stop words are ticked. This is called once at
    // once so the opening state matches current.
    auto enableFile = [file, browse, stopWords] {
        file->setEnabled(stopWords->isChecked());
        browse->setEnabled(stopWords->isChecked());
    };
    QObject::connect(stopWords, &QCheckBox::toggled, &box, enableFile);
    enableFile();
    auto* html = new QCheckBox(QStringLiteral("Read HTML as text"), &box);
    html->setObjectName(QStringLiteral("HtmlAsText"));
    html->setToolTip(QStringLiteral("Web pages are read as a browser shows them: markup, scripts and styles "
                                    "left out, and no phrase across a paragraph, heading or cell."));
    html->setChecked(current.htmlAsText);
    auto* fileRow = new QHBoxLayout;
    // Indents the path row by three average characters, under the stop-words check box.
    fileRow->addSpacing(box.fontMetrics().averageCharWidth() * 3);
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(punctuation);
    layout->addWidget(stopWords);
    layout->addLayout(fileRow);
    layout->addWidget(html);
    layout->addWidget(buttons);
    // Cancel or closing the box gives nullopt, so the caller's choices stay as they were.
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    ReadingChoices chosen;
    chosen.stopAtPunctuation = punctuation->isChecked();
    chosen.leaveOutStopWords = stopWords->isChecked();
    chosen.htmlAsText = html->isChecked();
    // A path typed or shown for display is taken as the user sees it.
    chosen.stopWordsFile = file->text() == filelist::pathForDisplay(current.stopWordsFile) ? current.stopWordsFile
                                                                                          : file->text();
    return chosen;
}

}  // namespace tallyweave::app
