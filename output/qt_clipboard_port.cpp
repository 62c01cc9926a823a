/*
 * Adapts Qt's clipboard to the clipboard port. Each call acts on the Clipboard mode and then reads
 * that mode back, so true means the change can be seen there. A null clipboard makes every call
 * return false.
 */
#include "output/qt_clipboard_port.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tallyweave::output {

QtClipboardPort::QtClipboardPort() : QtClipboardPort(QGuiApplication::clipboard()) {}

QtClipboardPort::QtClipboardPort(QClipboard* clipboard) : m_clipboard(clipboard) {}

bool QtClipboardPort::clear()
{
    if (!m_clipboard)
        return false;
    m_clipboard->clear(QClipboard::Clipboard);
    return m_clipboard->text(QClipboard::Clipboard).isEmpty();
}

bool QtClipboardPort::setText(const QString& text)
{
    if (!m_clipboard)
        return false;
    m_clipboard->setText(text, QClipboard::Clipboard);
    return m_clipboard->text(QClipboard::Clipboard) == text;
}

}  // namespace tallyweave::output
