#include "engine/repeated_rows.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/run_control.h"
#include "engine/tally_runs.h"

namespace tallyweave::engine {

SplitByCount::SplitByCount(RunStore& store, std::uint64_t minCount, std::size_t task, unsigned partition,
                           RepeatedFiles& files)
    : m_store(store), m_minCount(minCount), m_task(task), m_files(files)
{
    m_files.partition = partition;
    m_files.byCount.assign(kCountFiles, {});
    m_writers.resize(kCountFiles);
}

void SplitByCount::finish()
{
    for (auto& writer : m_writers)
        if (writer)
            writer->finish();
    if (m_rest)
        m_rest->finish();
}

TallyWriter& SplitByCount::writerFor(std::uint64_t index)
{
    const bool own = index < kCountFiles;
    std::unique_ptr<TallyWriter>& writer = own ? m_writers[index] : m_rest;
    if (!writer) {
        std::string& path = own ? m_files.byCount[index] : m_files.rest;
        path = m_store.repeatedPath(own ? index : kCountFiles, m_files.partition, m_task);
        writer = m_store.writer(path, m_files.partition);
    }
    return *writer;
}

RepeatedRows::RepeatedRows(const CountPlan& plan, std::uint64_t minCount, RowSink* sink, RunProgress& progress)
    : m_plan(plan), m_minCount(minCount), m_sink(sink), m_progress(progress)
{
}

void RepeatedRows::fromTally(const std::vector<RepeatedPhrases>& parts, const WordDict& words)
{
    std::uint64_t rows = 0;
    for (const RepeatedPhrases& part : parts)
        rows += part.phrases.size();
    m_progress.beginStep(CountPhase::Ordering, rows);
    if (m_sink) {
        // The rows go out as they are made, never held all at once.
        orderRowsInto(parts, words, m_plan.threads, [&](const PhraseRow& row) { m_sink->row(row); });
    } else {
        m_rows = orderRows(parts, words, m_plan.threads);
    }
}

void RepeatedRows::fromFiles(std::vector<RepeatedFiles>& files, RunStore& store)
{
    for (const RepeatedFiles& partition : files)
        m_distinct += partition.distinct;
    Counts counts;
    std::uint64_t rows = 0;
    for (RepeatedFiles& partition : files) {
        for (const auto& [count, sizes] : partition.histogram) {
            counts[count].first += sizes.first;
            counts[count].second += sizes.second;
            rows += sizes.first;
        }
        partition.histogram = {};
    }
    m_progress.beginStep(CountPhase::Ordering, rows);
    orderRepeated(files, counts);
    remove(files, store);
}

void RepeatedRows::remove(const std::vector<RepeatedFiles>& files, const RunStore& store)
{
    for (const RepeatedFiles& partition : files) {
        std::vector<std::string> paths{partition.rest};
        paths.insert(paths.end(), partition.byCount.begin(), partition.byCount.end());
        std::erase(paths, std::string());
        store.remove(paths);
    }
}

class RepeatedRows::CountsAhead {
public:
    struct Rows {
        std::string text;
        std::vector<std::size_t> ends;  // of each phrase in text
    };

    template <typename OpenAll>
    CountsAhead(const CountPlan& plan, std::uint64_t minCount, const Counts& counts, OpenAll& openAll)
        : m_rows(kCountFiles), m_state(kCountFiles, State::Left), m_cost(kCountFiles, 0),
          m_sizes(kCountFiles), m_room(plan.orderShare / 2)
    {
        std::vector<std::size_t> indexes;
        for (const auto& [count, sizes] : counts) {
            const std::uint64_t index = count - minCount;
            if (index >= kCountFiles)
                break;
            m_cost[index] = sizes.first * sizeof(std::size_t) + sizes.second;
            m_sizes[index] = sizes;
            // The first is merged straight into the sink while the others are read; with
            // one thread, none are read ahead.
            if (count != counts.begin()->first && plan.threads > 1) {
                indexes.push_back(index);
                m_state[index] = State::Pending;
            }
        }
        if (indexes.empty())
            return;
        m_thread = std::jthread([this, indexes, &openAll] {
            try {
                for (const std::size_t index : indexes) {
                    {
                        std::unique_lock guard(m_lock);
                        if (m_cost[index] > m_room) {
                            m_state[index] = State::Left;
                            m_changed.notify_all();
                            continue;
                        }
                        m_changed.wait(guard, [&] { return m_stop || m_held + m_cost[index] <= m_room; });
                        if (m_stop)
                            return;
                        m_held += m_cost[index];
                    }
                    Rows rows;
                    rows.text.reserve(m_sizes[index].second);
                    rows.ends.reserve(m_sizes[index].first);
                    TallyMerge merge = openAll(index);
                    for (std::uint64_t n = 0; merge.next(); ++n) {
                        rows.text += merge.phrase();
                        rows.ends.push_back(rows.text.size());
                        if ((n & 0xFFFF) == 0 && m_stop)
                            return;
                    }
                    std::lock_guard guard(m_lock);
                    m_rows[index] = std::move(rows);
                    m_state[index] = State::Ready;
                    m_changed.notify_all();
                }
            } catch (...) {
                // The caller reads what is left itself, and meets the same failure.
                std::lock_guard guard(m_lock);
                for (State& state : m_state)
                    if (state == State::Pending)
                        state = State::Left;
                m_changed.notify_all();
            }
        });
    }

    ~CountsAhead()
    {
        {
            std::lock_guard guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    // The rows of the count with files `index`, once read; null when the caller is to
    // read them.
    const Rows* rowsOf(std::size_t index)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_state[index] != State::Pending; });
        return m_state[index] == State::Ready ? &m_rows[index] : nullptr;
    }

    // Those rows are written: their memory goes to the counts read next.
    void done(std::size_t index)
    {
        std::lock_guard guard(m_lock);
        m_rows[index] = {};
        m_held -= m_cost[index];
        m_state[index] = State::Left;
        m_changed.notify_all();
    }

private:
    enum class State { Pending, Ready, Left };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Rows> m_rows;
    std::vector<State> m_state;
    std::vector<std::uint64_t> m_cost;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_sizes;  // rows, bytes
    std::uint64_t m_room;
    std::uint64_t m_held = 0;
    std::atomic<bool> m_stop{false};
    std::jthread m_thread;  // last: joined before the rest goes
};

// Rows of the repeated phrases, whose counts and sizes are known, in table order. The
// files of each of the smallest counts, merged, give that count's rows in order. Of the
// others, rows that do not fit in memory at once go to the sink in groups of counts, each
// group read from the files again; a count whose rows alone do not fit streams straight
// through, since its rows already come in phrase order.
void RepeatedRows::orderRepeated(const std::vector<RepeatedFiles>& files, const Counts& counts)
{
    // The merged files of one count (index < kCountFiles) or of the others.
    auto openAll = [&](std::size_t index) {
        std::vector<std::unique_ptr<TallyReader>> readers;
        for (const RepeatedFiles& file : files) {
            const std::string& path = index < kCountFiles ? file.byCount[index] : file.rest;
            if (!path.empty())
                readers.push_back(std::make_unique<TallyReader>(path, file.partition, m_plan.partitions, m_plan.mergeBuffer));
        }
        return TallyMerge(std::move(readers));
    };
    auto indexOf = [&](std::uint64_t count) { return std::min(count - m_minCount, kCountFiles); };
    auto cost = [](const std::pair<std::uint64_t, std::uint64_t>& sizes) {
        return sizes.first * sizeof(PhraseRow) + sizes.second;
    };
    std::uint64_t total = 0;
    for (const auto& [count, sizes] : counts)
        total += cost(sizes);
    if (!m_sink || total <= m_plan.orderShare) {
        PhraseRows rows = placeRows(counts, [&](auto&& place) {
            for (std::size_t index = 0; index <= kCountFiles; ++index) {
                TallyMerge merge = openAll(index);
                while (merge.next())
                    place(merge.phrase(), merge.count());
            }
        });
        if (m_sink) {
            for (const PhraseRow& row : rows)
                m_sink->row(row);
        } else {
            m_rows = std::move(rows);
        }
        return;
    }
    CountsAhead ahead(m_plan, m_minCount, counts, openAll);
    for (auto group = counts.begin(); group != counts.end() && !m_progress.cancelled();) {
        if (indexOf(group->first) < kCountFiles) {
            if (const CountsAhead::Rows* rows = ahead.rowsOf(indexOf(group->first))) {
                for (std::size_t r = 0, from = 0; r < rows->ends.size(); from = rows->ends[r++]) {
                    const std::string_view phrase(rows->text.data() + from, rows->ends[r] - from);
                    m_sink->row(PhraseRow{phrase, wordsOf(phrase), group->first});
                }
                ahead.done(indexOf(group->first));
                ++group;
                continue;
            }
            TallyMerge merge = openAll(indexOf(group->first));
            for (std::uint64_t n = 0; merge.next(); ++n) {
                m_sink->row(PhraseRow{merge.phrase(), wordsOf(merge.phrase()), merge.count()});
                if ((n & 0xFFFF) == 0)
                    stepDone(0x10000);
            }
            ++group;
            continue;
        }
        auto end = std::next(group);
        std::uint64_t bytes = cost(group->second);
        while (end != counts.end() && bytes + cost(end->second) <= m_plan.orderShare)
            bytes += cost((end++)->second);
        const std::uint64_t low = group->first;
        const std::uint64_t high = std::prev(end)->first;
        TallyMerge merge = openAll(kCountFiles);
        if (bytes > m_plan.orderShare) {
            for (std::uint64_t n = 0; merge.next(); ++n) {
                if (merge.count() == low)
                    m_sink->row(PhraseRow{merge.phrase(), wordsOf(merge.phrase()), low});
                if ((n & 0xFFFF) == 0)
                    stopPoint();
            }
        } else {
            const Counts part(group, end);
            const PhraseRows rows = placeRows(part, [&](auto&& place) {
                while (merge.next())
                    if (merge.count() >= low && merge.count() <= high)
                        place(merge.phrase(), merge.count());
            });
            for (const PhraseRow& row : rows)
                m_sink->row(row);
        }
        group = end;
    }
}

// The rows of the given counts in table order. feed(place) calls place(phrase, count)
// for each of them, those of one count in phrase order.
template <typename Feed>
PhraseRows RepeatedRows::placeRows(const Counts& counts, Feed&& feed)
{
    absl::flat_hash_map<std::uint64_t, std::uint64_t> next;
    std::uint64_t rowCount = 0, byteCount = 0;
    for (const auto& [count, sizes] : counts) {
        next[count] = rowCount;
        rowCount += sizes.first;
        byteCount += sizes.second;
    }
    PhraseRows rows;
    const std::span<PhraseRow> out = rows.appendRows(rowCount);
    auto block = std::make_unique<char[]>(std::max<std::uint64_t>(byteCount, 1));
    char* free = block.get();
    const char* const end = free + byteCount;
    std::uint64_t placed = 0;
    feed([&](std::string_view phrase, std::uint64_t count) {
        if ((++placed & 0xFFFF) == 0)
            stepDone(0x10000);
        // The files read here were checked when they were merged; rows that would not fit
        // where the merge counted them are refused rather than written past the end.
        const auto slot = next.find(count);
        if (slot == next.end() || slot->second >= rowCount || phrase.size() > std::uint64_t(end - free))
            throw std::runtime_error("the merged tally files changed while the rows were ordered");
        std::memcpy(free, phrase.data(), phrase.size());
        out[slot->second++] = PhraseRow{std::string_view(free, phrase.size()), wordsOf(phrase), count};
        free += phrase.size();
    });
    rows.adoptBlock(std::move(block));
    return rows;
}

}  // namespace tallyweave::engine
