// Cuts UTF-8 text into lines and words and turns every word into its lower-cased word id.
#pragma once

#include <string_view>
#include <vector>

#include "engine/word_dict.h"
#include "engine/word_rules.h"

namespace tallyweave::engine {

// Marks the end of a line that holds at least one word in a token stream.
inline constexpr WordId kLineEnd = 0xFFFFFFFFu;

// Appends the words of text to tokens, each line's words followed by kLineEnd; lines without
// words add nothing. Lines end at LF, CR LF and a lone CR; words are separated by spaces and
// tabs, and every other character, punctuation and markup included, belongs to a word.
// When endsLine is false, the text stops inside a line: its last words get no kLineEnd. When
// continuesLine is true, it starts inside a line whose words came before it: a line break
// before its first word ends that line.
void tokenize(std::string_view text, WordResolver& words, std::vector<WordId>& tokens,
              bool endsLine = true, bool continuesLine = false);

// The same, except that the ids of words the resolver's cache did not know may still be
// missing: they are written into tokens at words.settle(), which must come before tokens is
// read, moved or destroyed. Tokenizing many small texts this way lets their new words be
// looked up together.
// `rules` (when given) end phrases inside lines too: a stop word is left out and ends the line
// there, as does a word that ends a clause, after itself.
void tokenizeDeferred(std::string_view text, WordResolver& words, std::vector<WordId>& tokens,
                      bool endsLine = true, bool continuesLine = false, const WordRules* rules = nullptr);

// Returns the offset of the first line start at or after offset (text.size() when none), so
// that text cut there can be tokenized in independent pieces.
std::size_t nextLineStart(std::string_view text, std::size_t offset);

}  // namespace tallyweave::engine
