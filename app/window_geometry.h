// Remembers the main window's size and position in the settings store: written a moment after
// the user stops moving or resizing the window, restored at the next start. Without a stored
// value the window keeps the size it was made with.
#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace tallyweave::app {

class SettingsStore;

class WindowGeometry final : public QObject {
    Q_OBJECT
public:
    // Watches the window; the window and the store must outlive this object.
    WindowGeometry(QWidget* window, SettingsStore& settings);

    // Puts the window where it was last left, when that was stored and fits a screen.
    void restore();
    // Stores the window's size and position now.
    void store();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    SettingsStore& m_settings;
    QTimer m_settle;
};

}  // namespace tallyweave::app
