// Rules that end phrases inside a line, beyond its line breaks: a word that ends a sentence or
// clause ends every phrase it is in, and a stop word is left out with every phrase that would
// hold it. Both work as a line break does, so every tally, spill and merge keeps them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

namespace tallyweave::engine {

// A word whose last character, after any closing quotes and brackets (" ' ) ] } ” ’ »), is
// one of . ! ? ; : or …
bool endsClause(std::string_view word);

// The words of a stop word list: UTF-8 text, one word a line; blank lines and lines that begin
// with '#' are skipped, spaces and tabs around a word trimmed, and the words lower-cased as
// the counter lower-cases the words of the text.
std::vector<std::string> parseStopWords(std::string_view text);
// The same, read from a file (a byte-order mark and other encodings as for the text counted).
// Nothing when the file cannot be read; `why` then holds the system's reason.
std::optional<std::vector<std::string>> readStopWords(const std::string& path, std::string& why);

class WordRules {
public:
    WordRules() = default;
    WordRules(bool stopAtPunctuation, const std::vector<std::string>& stopWords);

    // Whether any rule is set; without one, text is cut into phrases at line breaks only.
    bool any() const { return m_stopAtPunctuation || !m_stopWords.empty(); }
    bool stopAtPunctuation() const { return m_stopAtPunctuation; }
    // `word` lower-cased, as the tokenizer gives it.
    bool isStopWord(std::string_view word) const { return !m_stopWords.empty() && m_stopWords.contains(absl::string_view(word.data(), word.size())); }

private:
    bool m_stopAtPunctuation = false;
    absl::flat_hash_set<std::string> m_stopWords;
};

}  // namespace tallyweave::engine
