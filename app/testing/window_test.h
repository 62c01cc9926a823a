// Test support: the fixture of the tests that drive a whole window: scripted dialogs, a
// temporary settings store, a stand-in for the desktop, and temporary folders for the program
// and for the test's files.
#pragma once

#include <memory>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/testing/fake_platform.h"
#include "app/testing/scripted_dialogs.h"
#include "app/testing/temp_settings.h"

namespace tallyweave::app::testing {

class WindowTest : public ::testing::Test {
protected:
    // A window started as the program starts it.
    std::unique_ptr<MainWindow> start()
    {
        auto window = std::make_unique<MainWindow>(dialogs, settings.store(), platform, programFolder.path());
        window->Form_Load();
        return window;
    }

    // Writes a file into the test's folder and returns its path.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    TempSettings settings;
    ScriptedDialogs dialogs;
    FakePlatform platform;
    QTemporaryDir programFolder;
    QTemporaryDir files;
};

}  // namespace tallyweave::app::testing
