/*
 * Cuts clause endings and reads stop word lists for WordRules, which keeps the stop words in a set
 * for lookup.
 */
#include "engine/word_rules.h"

#include "engine/case_map.h"
#include "engine/decode.h"
#include "engine/file_reader.h"

namespace tallyweave::engine {

namespace {

bool strip(std::string_view& word, std::string_view ending)
{
    if (word.size() < ending.size() || word.substr(word.size() - ending.size()) != ending)
        return false;
    word.remove_suffix(ending.size());
    return true;
}

}  // namespace

bool endsClause(std::string_view word)
{
    static constexpr std::string_view kClosers[] = {"\"", "'", ")", "]", "}", "\u201D", "\u2019", "\u00BB"};
    static constexpr std::string_view kEnds[] = {".", "!", "?", ";", ":", "\u2026"};
    // Closers are peeled off until none is left, so a nested ending reaches its mark: word.")
    // becomes word." and then word., which ends a clause.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view closer : kClosers)
            stripped = stripped || strip(word, closer);
    }
    // Marks are compared as byte suffixes of the stripped word.
    for (const std::string_view end : kEnds)
        if (word.size() >= end.size() && word.substr(word.size() - end.size()) == end)
            return true;
    return false;
}

std::vector<std::string> parseStopWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string scratch;
    while (!text.empty()) {
        // Splitting at either CR or LF leaves an empty line inside each CR LF pair, which the
        // blank-line check then skips.
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Only a '#' at the start of the trimmed line marks a comment; a line with inner spaces is
        // kept whole as one entry.
        if (line.empty() || line.front() == '#')
            continue;
        words.emplace_back(lowerWord(line, scratch));
    }
    return words;
}

std::optional<std::vector<std::string>> readStopWords(const std::string& path, std::string& why)
{
    FileBytes file = readWholeFile(path);
    if (file.problem) {
        why = file.problem->reason;
        return std::nullopt;
    }
    return parseStopWords(decodeToUtf8(std::move(file.bytes)));
}

// Duplicate stop words collapse into one entry of the set.
WordRules::WordRules(bool stopAtPunctuation, const std::vector<std::string>& stopWords)
    : m_stopAtPunctuation(stopAtPunctuation), m_stopWords(stopWords.begin(), stopWords.end())
{
}

}  // namespace tallyweave::engine
