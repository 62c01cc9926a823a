// Which rows of the results the list shows and in what order: the sort of a column header and
// the filter bar, turned into a list of row numbers. Pure functions over rows that do not
// change while they work, so they run on a worker thread; each is safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <QRegularExpression>
#include <QString>

#include "engine/phrase_rows.h"

namespace tallyweave::app {

// The list's columns, as the header numbers them.
enum ResultColumn { kResultsColumn = 0, kWordCountColumn = 1, kFrequencyColumn = 2 };

// A column sort. The rows as counted are in the order "Frequency" ascending: ascending count,
// equal counts in phrase order.
struct RowSort {
    int column = kFrequencyColumn;
    bool descending = false;
    // "Word Count" sorts by length, and equal lengths by this earlier sort of "Results" or
    // "Frequency" (the one the user chose last).
    int secondaryColumn = kFrequencyColumn;
    bool secondaryDescending = false;

    bool isTableOrder() const { return column == kFrequencyColumn && !descending; }
    bool operator==(const RowSort&) const = default;
};

// What the filter bar asks for. Text is matched without regard to case.
struct RowFilter {
    QString text;
    bool wholeWords = false;   // the text matches only whole words of the phrase
    bool regex = false;        // the text is a regular expression
    std::uint64_t minCount = 0;  // 0 or 1: no minimum
    std::uint32_t words = 0;     // 0: every length

    bool isActive() const { return !text.isEmpty() || minCount > 1 || words != 0; }
    bool operator==(const RowFilter&) const = default;
};

// A phrase's UTF-8 bytes as text, every character kept: a leading U+FEFF belongs to the phrase
// (the file's own byte-order mark was dropped when it was read), so it is not taken for one.
QString phraseText(std::string_view phrase);

// A filter made ready to test rows. Copy one per thread.
class RowMatcher {
public:
    // Returns the matcher, or nothing with the reason in `error` when the text is not a valid
    // regular expression.
    static std::optional<RowMatcher> compile(const RowFilter& filter, QString* error = nullptr);

    bool matches(const engine::PhraseRow& row) const;

private:
    bool textMatches(std::string_view phrase) const;

    RowFilter m_filter;
    std::string m_needle;  // lower-cased UTF-8 of a plain text
    QRegularExpression m_regex;
};

// Thrown out of arrangeRows() when `cancel` is seen set.
struct ArrangeCancelled {};

// Returns the numbers of the rows that pass the filter, in the order of the sort; rows marked in
// `removed` (shorter than rows: the rest are kept) never appear. Looks at `cancel` often and
// throws ArrangeCancelled when it is set.
std::vector<std::uint32_t> arrangeRows(const engine::PhraseRows& rows, const RowSort& sort, const RowMatcher& matcher,
                                       const std::vector<bool>& removed, const std::atomic<bool>& cancel);

// The distinct word counts of the rows, ascending.
std::vector<std::uint32_t> wordCountsOf(const engine::PhraseRows& rows);

}  // namespace tallyweave::app
