// What the window's controllers share: the window, the seams through which they ask the user
// and reach the desktop, the settings, the window's pointer, the title of its message boxes and
// the program's folder. The window holds all of them and outlives its controllers.
#pragma once

#include <QString>

#include "app/dialogs.h"

class QWidget;

namespace tallyweave::app {

class Platform;
class SettingsStore;
class WindowPointer;

struct WindowContext {
    QWidget& window;
    Dialogs& dialogs;
    SettingsStore& settings;
    Platform& platform;
    WindowPointer& pointer;
    QString title;
    QString programFolder;

    // A message box with the program's title, an OK button and no icon.
    void message(const QString& text) const
    {
        dialogs.message(text, title, MessageButtons::Ok, MessageIcon::None);
    }
};

}  // namespace tallyweave::app
