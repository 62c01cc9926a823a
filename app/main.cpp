// tallyweave: the program's window.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>

#include "app/count_runner.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/qt_dialogs.h"
#include "app/qt_platform.h"
#include "filelist/input_file_list.h"
#include "filelist/system_path.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

// A termination signal (the session ending, a kill from a terminal) closes the window like the
// user would, so the program ends the normal way.
void closeOnTerminationSignals(QWidget& window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[1], &byte, 1);
        window.close();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Files named on the command line (a file manager's "Open With", a terminal) are appended to
// the input list in their order, with absolute paths, as the system's bytes: a name that is
// not UTF-8 comes through whole. A name that is not a file is reported on stderr and left out.
void appendFilesFromCommandLine(tallyweave::app::MainWindow& window, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString path = tallyweave::filelist::absolutePathFromArgument(argv[i]);
        struct stat status {};
        if (::stat(tallyweave::filelist::pathToSystem(path).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            window.inputList().AppendPath(path);
        else
            std::fprintf(stderr, "tallyweave: not a file: %s\n", argv[i]);
    }
}

}  // namespace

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
    // The application took its own options out of argv; the rest are the files.
    appendFilesFromCommandLine(window, argc, argv);
    closeOnTerminationSignals(window);
    window.show();
    const int status = QApplication::exec();

    // A counting run still working is cancelled by the close; do not keep the user waiting
    // for a file read to end.
    window.runController().countRunner().cancel();
    if (!window.runController().countRunner().waitFor(1500))
        std::_Exit(status);
    return status;
}
