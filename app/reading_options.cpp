/*
 * Reads and writes the Options box's reading choices as settings keys holding "1" or "0", and
 * turns the stop-word choice into a word list for a counting run. Loading and saving use the same
 * four keys, so a saved choice loads back unchanged. The stop-word file path falls back to the
 * shipped list under the program folder.
 */
#include "app/reading_options.h"

#include "app/settings_store.h"
#include "engine/word_rules.h"
#include "filelist/system_path.h"

namespace tallyweave::app {

namespace {

const QString kStopAtPunctuation = QStringLiteral("StopAtPunctuation");
const QString kLeaveOutStopWords = QStringLiteral("LeaveOutStopWords");
const QString kStopWordsFile = QStringLiteral("StopWordsFile");
const QString kHtmlAsText = QStringLiteral("HtmlAsText");

// Only the exact text "1" counts as on: a missing key reads as "0", and any other stored text is
// off as well.
bool isOn(const SettingsStore& settings, const QString& key)
{
    return settings.read(key, QStringLiteral("0")) == QStringLiteral("1");
}

QString onOff(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QString defaultStopWordsFile(const QString& programFolder)
{
    return programFolder + QStringLiteral("/Samples/stop-words/english.txt");
}

ReadingChoices loadReadingChoices(const SettingsStore& settings, const QString& programFolder)
{
    ReadingChoices choices;
    choices.stopAtPunctuation = isOn(settings, kStopAtPunctuation);
    choices.leaveOutStopWords = isOn(settings, kLeaveOutStopWords);
    choices.stopWordsFile = settings.read(kStopWordsFile, defaultStopWordsFile(programFolder));
    choices.htmlAsText = isOn(settings, kHtmlAsText);
    return choices;
}

void saveReadingChoices(SettingsStore& settings, const ReadingChoices& choices)
{
    settings.write(kStopAtPunctuation, onOff(choices.stopAtPunctuation));
    settings.write(kLeaveOutStopWords, onOff(choices.leaveOutStopWords));
    settings.write(kStopWordsFile, choices.stopWordsFile);
    settings.write(kHtmlAsText, onOff(choices.htmlAsText));
}

// With the choice off, an empty list comes back rather than nullopt, so the run goes on without
// stop words and problem is left untouched; only a failed read yields nullopt and fills problem.
std::optional<std::vector<std::string>> stopWordsOf(const ReadingChoices& choices, QString& problem)
{
    if (!choices.leaveOutStopWords)
        return std::vector<std::string>{};
    std::string why;
    auto words = engine::readStopWords(filelist::pathToSystem(choices.stopWordsFile), why);
    if (!words)
        problem = QStringLiteral("The stop word list cannot be read: %1: %2")
                      .arg(choices.stopWordsFile, QString::fromStdString(why));
    return words;
}

}  // namespace tallyweave::app
