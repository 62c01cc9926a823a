// Builds the length list of a counting run from the length boxes and the typed lengths.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallyweave::engine {

// One length box: its state (0 clear, 1 ticked, 2 dimmed) and its caption ("2" to "19").
struct LengthBox {
    int value = 0;
    std::string caption;
};

// Where an entry that could not become a length came from.
enum class LengthSource { BoxCaption, TypedEntry };

// An entry that could not become a length, and where it came from.
struct LengthProblem {
    LengthSource source = LengthSource::TypedEntry;
    std::string entry;
    std::string description;
};

struct LengthList {
    std::vector<int> lengths;  // in list order; a length listed twice is here twice
    std::vector<LengthProblem> problems;
};

// Reads a typed entry as a number: an optional sign, digits with an optional fraction, and
// an optional exponent. Returns nothing for anything else. A number too large for a double
// gives an infinity; one too small for it (1e-400) gives 0.
std::optional<double> parseNumber(std::string_view entry);

// Ticked boxes first (in box order), then the typed entries: cut at commas when there is one,
// else at spaces; pieces trimmed of spaces; empty pieces and non-numbers skipped; numbers
// rounded half to even. A typed value outside -32768..32767 is a problem and adds nothing, as
// is a ticked box whose caption is not a number in that range. Lengths of 0 or less are left
// out, like a non-number.
LengthList buildLengthList(std::span<const LengthBox> boxes, std::string_view typed);

}  // namespace tallyweave::engine
