/*
 * Builds the list of phrase lengths from option boxes and a typed list. Each value goes through
 * `parseNumber`, is rounded half to even and is checked against the 16-bit range. Positive lengths
 * are kept in order, duplicates included, while zero and negative ones are dropped silently. A
 * caption that fails to convert is reported as "Type mismatch". A typed entry out of range is
 * reported as "Overflow", and one that is not a number is skipped with no report.
 */
#include "engine/lengths.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tallyweave::engine {

namespace {

// Only spaces are trimmed; tabs stay, and make the entry fail to parse.
std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Empty pieces are kept: "3,,4" gives "3", "" and "4", and a trailing separator gives a final
// empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

enum class Conversion { Ok, NotANumber, Overflow };

// Converts to the nearest 16-bit integer, a fraction of exactly one half going to the even
// neighbour.
Conversion toLength(std::string_view entry, int& out)
{
    const std::optional<double> number = parseNumber(entry);
    if (!number)
        return Conversion::NotANumber;
    // `nearbyint` follows the current rounding mode, which defaults to nearest with ties to even:
    // 2.5 gives 2 and 3.5 gives 4.
    const double rounded = std::nearbyint(*number);
    // Both bounds are inclusive. `HUGE_VAL` from an out-of-range parse fails here as Overflow.
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return Conversion::Overflow;
    out = static_cast<int>(rounded);
    return Conversion::Ok;
}

// The power of ten of a number's first significant digit: 0 for "5", 2 for "300", -3 for
// "0.004e0", -400 for "1e-400". Takes an unsigned number in parseNumber's notation that is not
// zero; the exponent saturates far beyond any double.
long decimalMagnitude(std::string_view number)
{
    const std::size_t exponentAt = number.find_first_of("eE");
    const std::string_view digits = number.substr(0, exponentAt);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first = digits.find_first_of("123456789");
    if (first == std::string_view::npos)
        return 0;
    // For "0.004": the point is at 1 and the first nonzero digit at 4, giving -(4-1) = -3. For
    // "300": the point is taken as 3 and the first digit is at 0, giving 3-0-1 = 2.
    long magnitude = first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    if (exponentAt != std::string_view::npos) {
        std::string_view exponent = number.substr(exponentAt + 1);
        const bool down = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        long value = 0;
        for (const char c : exponent)
            value = std::min(value * 10 + (c - '0'), 1'000'000'000L);
        magnitude += down ? -value : value;
    }
    return magnitude;
}

}  // namespace

// Accepts an optional sign, digits with an optional point (".5" and "5." both parse), and an
// optional exponent with at least one digit. No blanks, hex, inf or nan are accepted.
std::optional<double> parseNumber(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        const std::size_t exponentDigits = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9')
            ++j;
        if (j == exponentDigits)
            return std::nullopt;
        i = j;
    }
    if (i != s.size())
        return std::nullopt;

    // from_chars takes no leading '+'; the sign is applied here instead.
    const bool negative = s[0] == '-';
    double value = 0;
    // Parsing starts after any sign, so "+3" and "-3" reach `from_chars` as "3".
    const auto [end, error] = std::from_chars(s.data() + mantissa, s.data() + s.size(), value);
    // "1e400" has magnitude 400 and becomes `HUGE_VAL`, later an Overflow. "1e-400" becomes 0,
    // which rounds to a dropped length.
    if (error == std::errc::result_out_of_range) {
        // Still a number: one too large for a double is too large for anything, one too small
        // (1e-400) is 0.
        value = decimalMagnitude(s.substr(mantissa)) < 0 ? 0.0 : HUGE_VAL;
    } else if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

LengthList buildLengthList(std::span<const LengthBox> boxes, std::string_view typed)
{
    LengthList list;
    for (const LengthBox& box : boxes) {
        // Any value other than 1 skips the box.
        if (box.value != 1)
            continue;
        int length = 0;
        // Every failure of a caption, overflow included, is reported as "Type mismatch".
        if (toLength(box.caption, length) != Conversion::Ok)
            list.problems.push_back({LengthSource::BoxCaption, box.caption, "Type mismatch"});
        else if (length > 0)
            list.lengths.push_back(length);
    }

    if (typed.empty())
        return list;
    // Commas win over spaces: "2 3,4" gives "2 3" and "4", and "2 3" is then skipped as not a
    // number. With no comma or space, the whole text is one entry.
    const std::vector<std::string_view> entries =
        typed.find(',') != std::string_view::npos   ? splitAt(typed, ',')
        : typed.find(' ') != std::string_view::npos ? splitAt(typed, ' ')
                                                    : std::vector<std::string_view>{typed};
    for (std::string_view entry : entries) {
        entry = trimSpaces(entry);
        if (entry.empty())
            continue;
        int length = 0;
        switch (toLength(entry, length)) {
        case Conversion::NotANumber:
            break;
        case Conversion::Overflow:
            list.problems.push_back({LengthSource::TypedEntry, std::string(entry), "Overflow"});
            break;
        case Conversion::Ok:
            // "0.4" rounds to 0 and is dropped like "-1".
            if (length > 0)
                list.lengths.push_back(length);
            break;
        }
    }
    return list;
}

}  // namespace tallyweave::engine
