#include "engine/tokenizer.h"

#include <array>
#include <string>

#include "engine/case_map.h"

namespace tallyweave::engine {

namespace {

// Character classes; the last two bits tell a word character whether lower-casing can
// change it, so a word needs no second pass when it has nothing to lower.
enum CharClass : unsigned char {
    kWordChar = 0,
    kSeparator = 1,
    kBreak = 2,
    kNotWord = kSeparator | kBreak,
    kUpper = 4,
    kWide = 8,
};

constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> table{};
    table[' '] = kSeparator;
    table['\t'] = kSeparator;
    table['\n'] = kBreak;
    table['\r'] = kBreak;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = kUpper;
    for (int c = 0x80; c < 0x100; ++c)
        table[c] = kWide;
    return table;
}

constexpr auto kClasses = makeClasses();

}  // namespace

void tokenize(std::string_view text, WordResolver& words, std::vector<WordId>& tokens, bool endsLine,
              bool continuesLine)
{
    tokenizeDeferred(text, words, tokens, endsLine, continuesLine);
    words.settle();
}

void tokenizeDeferred(std::string_view text, WordResolver& words, std::vector<WordId>& tokens, bool endsLine,
                      bool continuesLine, const WordRules* rules)
{
    std::string scratch;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // A line begun before the text may have words: a break before the text's first word ends it.
    bool lineHasWords = continuesLine;
    while (p < end) {
        const unsigned char cls = kClasses[*p];
        if (!(cls & kNotWord)) {
            const auto* start = p;
            unsigned char seen = 0;
            do {
                seen |= kClasses[*p];
                ++p;
            } while (p < end && !(kClasses[*p] & kNotWord));
            const std::string_view raw(reinterpret_cast<const char*>(start),
                                       static_cast<std::size_t>(p - start));
            const std::string_view word = seen ? lowerWord(raw, scratch) : raw;
            if (rules && rules->isStopWord(word)) {
                if (lineHasWords) {
                    tokens.push_back(kLineEnd);
                    lineHasWords = false;
                }
                continue;
            }
            const std::size_t hash = WordDict::hash(word);
            WordId id;
            if (words.cached(word, hash, id)) {
                tokens.push_back(id);
            } else if (word.size() >= WordResolver::kInternAtOnce) {
                // A word lower-cased here is handed over whole: it is then held once, not twice.
                tokens.push_back(word.data() == scratch.data() ? words.internNow(std::move(scratch), hash)
                                                               : words.internNow(word, hash));
            } else {
                words.defer(word, hash, tokens, tokens.size());
                tokens.push_back(kLineEnd);
                if (words.mustSettle())
                    words.settle();
            }
            lineHasWords = true;
            if (rules && rules->stopAtPunctuation() && endsClause(word)) {
                tokens.push_back(kLineEnd);
                lineHasWords = false;
            }
        } else {
            if (cls == kBreak && lineHasWords) {
                tokens.push_back(kLineEnd);
                lineHasWords = false;
            }
            ++p;
        }
    }
    if (lineHasWords && endsLine)
        tokens.push_back(kLineEnd);
}

std::size_t nextLineStart(std::string_view text, std::size_t offset)
{
    while (offset < text.size() && text[offset] != '\n' && text[offset] != '\r')
        ++offset;
    // Step over the whole break so a CR LF pair is never cut in two.
    while (offset < text.size() && (text[offset] == '\n' || text[offset] == '\r'))
        ++offset;
    return offset;
}

}  // namespace tallyweave::engine
