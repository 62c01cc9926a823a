// The rows of a counting run in table order. The phrases live in a few large blocks owned by
// the container, so a million rows cost a million small records, not a million allocations.
// Appending never moves a phrase already stored: a row's phrase view stays valid while the
// container lives (also across a move of the container).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tallyweave::engine {

struct PhraseRow {
    std::string_view phrase;  // lower-cased words joined by single spaces
    std::uint32_t words = 0;
    std::uint64_t count = 0;
};

// The order of the results table: ascending count, equal counts in ordinal phrase order
// (UTF-8 bytes, a proper prefix first).
bool rowOrder(const PhraseRow& a, const PhraseRow& b);

class PhraseRows {
public:
    struct Entry {
        std::string_view phrase;
        std::uint32_t words;
        std::uint64_t count;
    };

    PhraseRows() = default;
    PhraseRows(std::initializer_list<Entry> rows);
    PhraseRows(PhraseRows&&) noexcept = default;
    PhraseRows& operator=(PhraseRows&&) noexcept = default;
    PhraseRows(const PhraseRows&) = delete;
    PhraseRows& operator=(const PhraseRows&) = delete;

    // Appends a row, copying its phrase into the container.
    void append(std::string_view phrase, std::uint32_t words, std::uint64_t count);
    void reserve(std::size_t rows) { m_rows.reserve(rows); }
    // Takes ownership of a block of phrase text, so rows filled in through appendRows() may
    // point into it.
    void adoptBlock(std::unique_ptr<char[]> block) { m_blocks.push_back(std::move(block)); }
    // Appends n empty rows for the caller to fill in place; their phrases must lie in blocks
    // this container owns.
    std::span<PhraseRow> appendRows(std::size_t n)
    {
        const std::size_t first = m_rows.size();
        m_rows.resize(first + n);
        return std::span<PhraseRow>(m_rows).subspan(first);
    }
    // Removes row i; later rows move up by one.
    void erase(std::size_t i) { m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(i)); }
    void clear();

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    const PhraseRow& operator[](std::size_t i) const { return m_rows[i]; }
    const PhraseRow& front() const { return m_rows.front(); }
    const PhraseRow* data() const { return m_rows.data(); }
    const PhraseRow* begin() const { return m_rows.data(); }
    const PhraseRow* end() const { return m_rows.data() + m_rows.size(); }

private:
    std::vector<PhraseRow> m_rows;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_free = nullptr;
    std::size_t m_freeSize = 0;
};

}  // namespace tallyweave::engine
