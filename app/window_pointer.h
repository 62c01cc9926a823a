// The window's pointer style, which the program keeps beside the cursor it shows: the hourglass
// while it works, the hand over buttons, the arrow elsewhere. "Busy" means the hourglass.
// Window thread only.
#pragma once

#include <QCursor>

class QWidget;

namespace tallyweave::app {

// The window's pointer styles, with the numbers the program has always used.
enum class PointerStyle { Default = 0, Arrow = 1, Hourglass = 11, Custom = 99 };

class WindowPointer {
public:
    // Shows its cursor over the window, which must outlive this object.
    explicit WindowPointer(QWidget& window) : m_window(window) {}
    WindowPointer(const WindowPointer&) = delete;
    WindowPointer& operator=(const WindowPointer&) = delete;

    PointerStyle style() const { return m_style; }
    // Takes the style and shows its cursor over the whole window.
    void set(PointerStyle style);
    bool busy() const { return m_style == PointerStyle::Hourglass; }

    // The cursor of the Custom style: Qt's pointing hand until the hand picture replaces it.
    const QCursor& customCursor() const { return m_custom; }
    void setCustomCursor(const QCursor& cursor) { m_custom = cursor; }

private:
    QWidget& m_window;
    PointerStyle m_style = PointerStyle::Default;
    QCursor m_custom{Qt::PointingHandCursor};
};

}  // namespace tallyweave::app
