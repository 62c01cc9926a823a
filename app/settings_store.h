// The per-user settings store: text values under section "Tallyweave". Every write is flushed
// at once, so nothing needs saving when the program ends.
#pragma once

#include <QSettings>
#include <QString>

namespace tallyweave::app {

class SettingsStore {
public:
    // Uses the caller's QSettings (the user's own file in the program, a temporary one in tests).
    explicit SettingsStore(QSettings& settings) : m_settings(settings) {}

    // The stored text of the key, or fallback when the key is missing.
    QString read(const QString& key, const QString& fallback = QString()) const;
    bool contains(const QString& key) const;
    // Creates or replaces the key. Throws StepFailure when the store cannot be written.
    void write(const QString& key, const QString& value);

private:
    QSettings& m_settings;
};

}  // namespace tallyweave::app
