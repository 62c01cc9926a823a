#include "app/row_arrangement.h"

#include <algorithm>
#include <functional>

namespace tallyweave::app {

namespace {

// Looks at the cancel flag every few thousand steps: often enough to stop within milliseconds,
// rarely enough to cost nothing.
class CancelCheck {
public:
    explicit CancelCheck(const std::atomic<bool>& cancel) : m_cancel(cancel) {}
    void operator()()
    {
        if ((++m_steps & 0x3fff) == 0 && m_cancel.load(std::memory_order_relaxed))
            throw ArrangeCancelled{};
    }

private:
    const std::atomic<bool>& m_cancel;
    std::uint32_t m_steps = 0;
};

bool isRemoved(const std::vector<bool>& removed, std::size_t row)
{
    return row < removed.size() && removed[row];
}

// The kept rows in the order of "Results" or "Frequency".
template <typename Keep>
std::vector<std::uint32_t> orderBy(const engine::PhraseRows& rows, int column, bool descending, const Keep& keep,
                                   CancelCheck& check)
{
    std::vector<std::uint32_t> order;
    const std::size_t n = rows.size();
    // Room for every row, given back at the end when a filter kept fewer: the list keeps its
    // order for a long time, so it must not carry spare room.
    order.reserve(n);
    if (column == kFrequencyColumn && descending) {
        // Highest count first, equal counts still in phrase order: the groups of equal count
        // taken from the last one back, each read forward.
        std::size_t end = n;
        while (end > 0) {
            std::size_t begin = end - 1;
            while (begin > 0 && rows[begin - 1].count == rows[end - 1].count) {
                --begin;
                check();
            }
            for (std::size_t i = begin; i < end; ++i) {
                check();
                if (keep(i))
                    order.push_back(static_cast<std::uint32_t>(i));
            }
            end = begin;
        }
        order.shrink_to_fit();
        return order;
    }
    for (std::size_t i = 0; i < n; ++i) {
        check();
        if (keep(i))
            order.push_back(static_cast<std::uint32_t>(i));
    }
    order.shrink_to_fit();
    if (column == kResultsColumn) {
        // Phrases are distinct, so this order is total: no stable sort is needed, and the
        // descending order is the ascending one reversed.
        const engine::PhraseRow* data = rows.data();
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            check();
            return data[a].phrase < data[b].phrase;
        });
        if (descending)
            std::reverse(order.begin(), order.end());
    }
    return order;
}

// Orders by word count, keeping the order within each count: a counting sort, since there are
// few lengths.
void orderByWords(const engine::PhraseRows& rows, bool descending, std::vector<std::uint32_t>& order,
                  CancelCheck& check)
{
    std::vector<std::uint32_t> lengths = wordCountsOf(rows);
    if (descending)
        std::reverse(lengths.begin(), lengths.end());
    // Lengths are 16-bit numbers: a table from length to bucket.
    std::vector<std::uint32_t> bucketTable(1u << 16);
    for (std::size_t b = 0; b < lengths.size(); ++b)
        bucketTable[std::min<std::uint32_t>(lengths[b], 0xffff)] = static_cast<std::uint32_t>(b);
    auto bucketOf = [&](std::uint32_t words) { return bucketTable[std::min<std::uint32_t>(words, 0xffff)]; };
    std::vector<std::size_t> start(lengths.size() + 1, 0);
    for (std::uint32_t row : order) {
        check();
        ++start[bucketOf(rows[row].words) + 1];
    }
    for (std::size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<std::uint32_t> sorted(order.size());
    for (std::uint32_t row : order) {
        check();
        sorted[start[bucketOf(rows[row].words)]++] = row;
    }
    order = std::move(sorted);
}

// Where the text stands as whole words: at the phrase's start or after a space, and at its end
// or before a space (the words of a phrase are joined by single spaces).
bool wholeWordAt(std::string_view phrase, std::size_t at, std::size_t length)
{
    return (at == 0 || phrase[at - 1] == ' ') && (at + length == phrase.size() || phrase[at + length] == ' ');
}

}  // namespace

std::optional<RowMatcher> RowMatcher::compile(const RowFilter& filter, QString* error)
{
    RowMatcher matcher;
    matcher.m_filter = filter;
    if (filter.regex && !filter.text.isEmpty()) {
        // Whole words: nothing but a space or the phrase's edge on either side of the match.
        const QString pattern = filter.wholeWords ? QStringLiteral("(?<![^ ])(?:%1)(?![^ ])").arg(filter.text)
                                                  : filter.text;
        matcher.m_regex = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption
                                                          | QRegularExpression::UseUnicodePropertiesOption);
        if (!matcher.m_regex.isValid()) {
            if (error)
                *error = QStringLiteral("%1 (at character %2)")
                             .arg(matcher.m_regex.errorString())
                             .arg(matcher.m_regex.patternErrorOffset());
            return std::nullopt;
        }
        matcher.m_regex.optimize();
    } else {
        // Phrases are lower-cased, so a lower-cased text finds them whatever the user typed.
        matcher.m_needle = filter.text.toLower().toStdString();
    }
    return matcher;
}

QString phraseText(std::string_view phrase)
{
    // QString::fromUtf8() takes a leading EF BB BF for a byte-order mark and drops it.
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    QString text = QString::fromUtf8(phrase.data(), static_cast<qsizetype>(phrase.size()));
    if (phrase.starts_with(kBom))
        text.prepend(QChar(0xFEFF));
    return text;
}

bool RowMatcher::textMatches(std::string_view phrase) const
{
    if (m_filter.text.isEmpty())
        return true;
    if (m_filter.regex)
        return m_regex.match(phraseText(phrase)).hasMatch();
    for (std::size_t at = phrase.find(m_needle); at != std::string_view::npos; at = phrase.find(m_needle, at + 1)) {
        if (!m_filter.wholeWords || wholeWordAt(phrase, at, m_needle.size()))
            return true;
    }
    return false;
}

bool RowMatcher::matches(const engine::PhraseRow& row) const
{
    if (row.count < m_filter.minCount || (m_filter.words != 0 && row.words != m_filter.words))
        return false;
    return textMatches(row.phrase);
}

std::vector<std::uint32_t> arrangeRows(const engine::PhraseRows& rows, const RowSort& sort, const RowMatcher& matcher,
                                       const std::vector<bool>& removed, const std::atomic<bool>& cancel)
{
    CancelCheck check(cancel);
    const auto keep = [&](std::size_t i) { return !isRemoved(removed, i) && matcher.matches(rows[i]); };
    const bool byWords = sort.column == kWordCountColumn;
    std::vector<std::uint32_t> order = byWords ? orderBy(rows, sort.secondaryColumn, sort.secondaryDescending, keep, check)
                                               : orderBy(rows, sort.column, sort.descending, keep, check);
    if (byWords)
        orderByWords(rows, sort.descending, order, check);
    return order;
}

std::vector<std::uint32_t> wordCountsOf(const engine::PhraseRows& rows)
{
    // Lengths are 16-bit numbers: one mark per possible length.
    std::vector<bool> seen(1u << 16);
    std::vector<std::uint32_t> lengths;
    for (const engine::PhraseRow& row : rows) {
        const std::uint32_t words = std::min<std::uint32_t>(row.words, 0xffff);
        if (!seen[words]) {
            seen[words] = true;
            lengths.push_back(row.words);
        }
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

}  // namespace tallyweave::app
