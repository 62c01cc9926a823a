#include "engine/table_tally.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <tuple>

#include "engine/on_threads.h"
#include "engine/step_sort.h"
#include "engine/tally_runs.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

TableTally::TableTally(const TallyContext& context)
    : m_plan(context.plan), m_vocabulary(context.vocabulary), m_store(context.store), m_progress(context.progress),
      m_minCount(context.minCount), m_carry(context.plan.threads, std::vector<std::vector<WordId>>(context.plan.lengths.size()))
{
    m_tables.resize(m_plan.threads);
    for (unsigned p = 0; p < m_plan.threads; ++p)
        for (const auto& [length, weight] : m_plan.lengths)
            m_tables[p].push_back(makePhraseTable(length, p, m_plan.threads));
}

void TableTally::add(std::vector<Segment>& batch)
{
    // Every thread reads every line but counts only the phrases of its own partition.
    std::atomic<bool> stop{false};
    onThreads(m_plan.threads, [&](unsigned p) {
        for (std::size_t s = 0; s < batch.size() && !stop; ++s) {
            const Segment& segment = batch[s];
            for (std::size_t k = 0; k < m_plan.lengths.size(); ++k)
                countSegment(segment, *m_tables[p][k], m_plan.lengths[k].second, m_carry[p][k]);
            if (p == 0 && m_progress.cancelled())
                stop = true;
        }
    }, &stop);
}

std::uint64_t TableTally::bytes() const
{
    std::uint64_t bytes = m_vocabulary.bytes();
    for (const auto& partition : m_tables)
        for (const auto& table : partition)
            bytes += table->memoryBytes();
    return bytes;
}

// Counts the lines of one piece. A line cut by a piece boundary continues from `carry`, the
// last words of its earlier part (fewer than the phrase length, so no phrase is counted
// twice), and leaves its own last words there for the next piece.
void TableTally::countSegment(const Segment& segment, PhraseTable& table, std::uint32_t weight,
                              std::vector<WordId>& carry)
{
    std::span<const WordId> tokens = segment.tokens;
    if (!segment.continuesLine)
        carry.clear();
    auto lineEnd = [&tokens] { return std::find(tokens.begin(), tokens.end(), kLineEnd) - tokens.begin(); };
    if (!carry.empty()) {
        // The rest of the line begun in an earlier piece.
        const auto end = static_cast<std::size_t>(lineEnd());
        carry.insert(carry.end(), tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end));
        table.addLine(carry, weight);
        if (end == tokens.size()) {
            keepTail(carry, carry, table.length());
            return;
        }
        carry.clear();
        tokens = tokens.subspan(end + 1);
    }
    // Whole lines, then the start of a line the next piece goes on with.
    std::size_t whole = tokens.size();
    if (!segment.endsLine) {
        while (whole > 0 && tokens[whole - 1] != kLineEnd)
            --whole;
    }
    table.addLines(tokens.first(whole), weight);
    if (!segment.endsLine) {
        const auto rest = tokens.subspan(whole);
        table.addLine(rest, weight);
        keepTail(carry, rest, table.length());
    }
}

// carry = the last length-1 words of line (line may be carry itself).
void TableTally::keepTail(std::vector<WordId>& carry, std::span<const WordId> line, int length)
{
    const std::size_t keep = std::min<std::size_t>(line.size(), static_cast<std::size_t>(length - 1));
    std::vector<WordId> tail(line.end() - static_cast<std::ptrdiff_t>(keep), line.end());
    carry = std::move(tail);
}

bool TableTally::spill(bool last)
{
    spill(last, false);
    return true;
}

// Writes every table out as sorted runs, one file per partition and length, and starts again
// with empty tables and, unless this is the last spill or words still to be counted need it,
// an empty dictionary.
void TableTally::spill(bool last, bool keepWords)
{
    // The work: each table's sort (about n log n) and its phrases written.
    std::uint64_t work = 0;
    for (const auto& partition : m_tables)
        for (const auto& table : partition)
            work += stepSortWork(table->size()) + table->size();
    m_progress.beginStep(CountPhase::Spilling, work);
    const std::size_t number = m_store.beginSpill(bytes());
    const WordDict& words = m_vocabulary.words();
    m_store.writing([&] {
        const std::vector<std::uint32_t> rankOf = rankWords(words, m_plan.threads);
        std::atomic<bool> stop{false};
        // Each thread writes its own tables; the records go to the partition of their text,
        // where the final merge looks for them.
        std::vector<std::vector<std::tuple<unsigned, std::size_t, std::string>>> written(m_plan.threads);
        onThreads(m_plan.threads, [&](unsigned p) {
            for (std::size_t k = 0; k < m_plan.lengths.size() && !stop; ++k) {
                std::vector<std::unique_ptr<TallyWriter>> writers;
                for (unsigned q = 0; q < m_plan.partitions; ++q)
                    writers.push_back(m_store.writer(m_store.tableRunPath(number, q, k, p), q));
                writeTableSorted(*m_tables[p][k], rankOf, words, writers);
                for (unsigned q = 0; q < m_plan.partitions; ++q) {
                    writers[q]->finish();
                    written[p].emplace_back(q, k, writers[q]->path());
                    m_store.written(p, *writers[q]);
                }
            }
        }, &stop);
        for (const auto& files : written)
            for (const auto& [partition, length, path] : files)
                m_store.addRun(partition, path, length);
    });
    m_store.endSpill();
    if (!last && !keepWords) {
        // The words of lines that go on into the next batch are taken over.
        std::vector<std::vector<WordId>*> keep;
        for (auto& perThread : m_carry)
            for (auto& carry : perThread)
                keep.push_back(&carry);
        m_vocabulary.renew(keep);
    }
    m_progress.setPhase(CountPhase::Reading);
}

void TableTally::adopt(TokenTally& tokens)
{
    const GrowingArray<WordId> kept = tokens.release();
    const std::size_t step = std::max<std::size_t>(1, m_plan.batchBytes / 4);
    for (std::size_t at = 0; at < kept.size() && !m_progress.cancelled(); at += step) {
        Segment part;
        const std::size_t end = std::min(kept.size(), at + step);
        part.tokens.assign(kept.begin() + at, kept.begin() + end);
        // A line cut here goes on in the next part (or the next batch).
        part.continuesLine = at > 0 && kept[at - 1] != kLineEnd;
        part.endsLine = part.tokens.back() == kLineEnd;
        std::atomic<bool> stop{false};
        onThreads(m_plan.threads, [&](unsigned p) {
            for (std::size_t k = 0; k < m_plan.lengths.size(); ++k)
                countSegment(part, *m_tables[p][k], m_plan.lengths[k].second, m_carry[p][k]);
        }, &stop);
        // The kept words still need this dictionary: it is replaced at the next spill.
        if (full())
            spill(false, end < kept.size());
    }
}

std::vector<RepeatedPhrases> TableTally::repeated(std::uint64_t& distinct)
{
    // Each partition takes the ids of its repeated phrases out of its tables and frees them
    // before the rows are ordered.
    std::vector<RepeatedPhrases> parts(m_plan.threads);
    for (const auto& partition : m_tables)
        for (const auto& table : partition)
            distinct += table->size();
    // A pass over the tables, quick beside the ordering: no part of it is told.
    m_progress.beginStep(CountPhase::Counting, 0);
    onThreads(m_plan.threads, [&](unsigned p) {
        for (const auto& table : m_tables[p]) {
            std::uint64_t found = 0;
            table->visit(m_minCount, [&](std::span<const WordId> ids, std::uint64_t count) {
                if ((++found & 0xFFFF) == 0)
                    stopPoint();
                parts[p].add(ids.data(), static_cast<std::uint32_t>(ids.size()), count);
            });
        }
        m_tables[p].clear();
    });
    return parts;
}

}  // namespace tallyweave::engine
