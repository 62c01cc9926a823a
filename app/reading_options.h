// The reading options of the "Options" box: kept in the settings, shown in the box, and
// turned into the counting run's options when a run starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/dialogs.h"

namespace tallyweave::app {

class SettingsStore;

// The English stop word list shipped with the program, offered while no other is chosen.
QString defaultStopWordsFile(const QString& programFolder);

// The choices as the settings hold them (all off until the box is used).
ReadingChoices loadReadingChoices(const SettingsStore& settings, const QString& programFolder);
void saveReadingChoices(SettingsStore& settings, const ReadingChoices& choices);

// The stop words of the chosen list, lower-cased; none where the choice is off. A list that
// cannot be read gives nothing and `problem` says why, with the file's path.
std::optional<std::vector<std::string>> stopWordsOf(const ReadingChoices& choices, QString& problem);

}  // namespace tallyweave::app
