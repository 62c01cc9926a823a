/*
 * Stores text settings under a "Tallyweave/" prefix in the caller's QSettings; each write is
 * synced at once and throws StepFailure when the store reports an error.
 */
#include "app/settings_store.h"

#include "app/error_box.h"

namespace tallyweave::app {

namespace {
const QString kSection = QStringLiteral("Tallyweave/");
}

QString SettingsStore::read(const QString& key, const QString& fallback) const
{
    const QVariant value = m_settings.value(kSection + key);
    // A stored value of any kind is returned as text.
    return value.isValid() ? value.toString() : fallback;
}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings.contains(kSection + key);
}

void SettingsStore::write(const QString& key, const QString& value)
{
    m_settings.setValue(kSection + key, value);
    // Syncing first lets status() report whether this write reached the file.
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError)
        throw StepFailure(QStringLiteral("Could not write the setting %1 to %2").arg(key, m_settings.fileName()));
}

}  // namespace tallyweave::app
