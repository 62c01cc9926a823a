// A settings store in a temporary folder, laid out like the user's own file.
#pragma once

#include <memory>

#include <QSettings>
#include <QTemporaryDir>

#include "app/settings_store.h"

namespace tallyweave::app::testing {

class TempSettings {
public:
    TempSettings()
        : m_settings(std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Marrowfen.conf")),
                                                 QSettings::IniFormat)),
          m_store(*m_settings)
    {
    }
    app::SettingsStore& store() { return m_store; }
    QString fileName() const { return m_settings->fileName(); }
    // A fresh QSettings on the same file, as the next start of the program would read it.
    QString readBack(const QString& key) const
    {
        QSettings again(fileName(), QSettings::IniFormat);
        return again.value(QStringLiteral("Tallyweave/") + key).toString();
    }
    bool hasKey(const QString& key) const
    {
        QSettings again(fileName(), QSettings::IniFormat);
        return again.contains(QStringLiteral("Tallyweave/") + key);
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    app::SettingsStore m_store;
};

}  // namespace tallyweave::app::testing
