/*
 * Stores the chosen style, then shows its cursor over the whole window; Default and Arrow both
 * show the arrow.
 */
#include "app/window_pointer.h"

#include <QWidget>

namespace tallyweave::app {

void WindowPointer::set(PointerStyle style)
{
    m_style = style;
    switch (style) {
    case PointerStyle::Default:
    case PointerStyle::Arrow: m_window.setCursor(Qt::ArrowCursor); break;
    case PointerStyle::Hourglass: m_window.setCursor(Qt::WaitCursor); break;
    case PointerStyle::Custom: m_window.setCursor(m_custom); break;
    }
}

}  // namespace tallyweave::app
