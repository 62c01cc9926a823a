// Lower-cases one word of UTF-8 text, one code point to one (Unicode simple case mapping).
#pragma once

#include <string>
#include <string_view>

namespace tallyweave::engine {

// Returns the lower-case form of a well-formed UTF-8 word. When the word has nothing to
// change, the result is the word itself; otherwise it is built in scratch, which must stay
// alive as long as the result is used.
std::string_view lowerWord(std::string_view word, std::string& scratch);

}  // namespace tallyweave::engine
