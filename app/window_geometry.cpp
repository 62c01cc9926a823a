#include "app/window_geometry.h"

#include <QEvent>
#include <QWidget>

#include "app/settings_store.h"

namespace tallyweave::app {

namespace {

const QString kKey = QStringLiteral("WindowGeometry");

// A resize by dragging sends many events; only the size the user stops at is written.
constexpr int kSettleMs = 500;

}  // namespace

WindowGeometry::WindowGeometry(QWidget* window, SettingsStore& settings)
    : QObject(window), m_window(window), m_settings(settings)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &WindowGeometry::store);
    window->installEventFilter(this);
}

void WindowGeometry::restore()
{
    const QString stored = m_settings.read(kKey);
    if (!stored.isEmpty())
        m_window->restoreGeometry(QByteArray::fromBase64(stored.toLatin1()));
}

void WindowGeometry::store()
{
    m_settle.stop();
    try {
        m_settings.write(kKey, QString::fromLatin1(m_window->saveGeometry().toBase64()));
    } catch (const std::exception&) {
        // A store that cannot be written costs only the remembered place.
    }
}

bool WindowGeometry::eventFilter(QObject* watched, QEvent* event)
{
    // Only changes of a shown window are the user's; the program sizes it while hidden.
    if (watched == m_window && m_window->isVisible()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        m_settle.start();
    return QObject::eventFilter(watched, event);
}

}  // namespace tallyweave::app
