// tallyweave: the program's window.
#include <cstdlib>

#include <QApplication>
#include <QSettings>

#include "app/count_runner.h"
#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "app/qt_platform.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallyweave"));
    QApplication::setDesktopFileName(QStringLiteral("tallyweave"));

    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Marrowfen"));
    tallyweave::app::SettingsStore settings(store);
    tallyweave::app::QtDialogs dialogs;
    tallyweave::app::QtPlatform platform;
    tallyweave::app::MainWindow window(dialogs, settings, platform, QApplication::applicationDirPath());
    dialogs.setParent(&window);
    window.Form_Load();
    window.show();
    const int status = QApplication::exec();

    // A counting run still working is cancelled by the close; do not keep the user waiting
    // for a file read to end.
    window.countRunner().cancel();
    if (!window.countRunner().waitFor(1500))
        std::_Exit(status);
    return status;
}
