#include "engine/counter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "engine/decode.h"
#include "engine/phrase_table.h"
#include "engine/tokenizer.h"

namespace tallyweave::engine {

namespace {

struct Segment {
    std::string_view text;
    std::vector<WordId> tokens;
    unsigned dictOwner = 0;
};

// Runs work(worker) on `workers` threads (the calling thread is worker 0) and waits.
template <typename Work>
void onThreads(unsigned workers, Work&& work)
{
    std::vector<std::jthread> others;
    others.reserve(workers - 1);
    for (unsigned t = 1; t < workers; ++t)
        others.emplace_back([&work, t] { work(t); });
    work(0u);
}

class Run {
public:
    Run(std::span<const std::string> paths, const CountOptions& options, CountObserver* observer)
        : m_paths(paths), m_options(options), m_observer(observer ? observer : &m_silent)
    {
        m_threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
        // Each distinct length is counted once, weighted by how often it is listed.
        std::map<int, std::uint32_t> weights;
        for (int length : options.lengths)
            if (length > 0)
                ++weights[length];
        m_lengths.assign(weights.begin(), weights.end());
        m_dicts.resize(m_threads);
        for (auto& dict : m_dicts)
            dict = std::make_unique<WordDict>();
        m_tables.resize(m_threads);
        for (unsigned p = 0; p < m_threads; ++p)
            for (const auto& [length, weight] : m_lengths)
                m_tables[p].push_back(makePhraseTable(length, p, m_threads));
    }

    CountResult run()
    {
        m_progress.filesTotal = m_paths.size();
        std::size_t next = 0;
        while (next < m_paths.size()) {
            next = readBatch(next);
            if (m_result.cancelled)
                return std::move(m_result);
            countBatch();
            if (m_result.cancelled)
                return std::move(m_result);
        }
        // The text of the last batch is no longer needed: free it before the rows are built.
        m_texts = {};
        m_segments = {};
        m_result.rows = collectRows();
        m_result.bytesRead = m_progress.bytesRead;
        return std::move(m_result);
    }

private:
    bool checkCancelled()
    {
        if (!m_result.cancelled && m_observer->cancelled())
            m_result.cancelled = true;
        return m_result.cancelled;
    }

    // Reads files from `first` on until the batch is full; returns the next file to read.
    std::size_t readBatch(std::size_t first)
    {
        m_texts.clear();
        m_segments.clear();
        std::size_t bytes = 0;
        std::size_t i = first;
        while (i < m_paths.size() && bytes < m_options.batchBytes
               && m_texts.size() < m_options.batchFiles) {
            if (checkCancelled())
                return i;
            auto read = readWholeFile(m_paths[i], m_options.readBlock);
            ++i;
            if (auto* problem = std::get_if<FileProblem>(&read)) {
                m_result.problems.push_back(*problem);
                m_observer->fileFailed(*problem);
            } else {
                auto& raw = std::get<std::string>(read);
                m_progress.bytesRead += raw.size();
                bytes += raw.size();
                m_texts.push_back(decodeToUtf8(std::move(raw)));
            }
            ++m_progress.filesDone;
            m_observer->progress(m_progress);
        }
        for (const std::string& text : m_texts)
            cutIntoSegments(text);
        return i;
    }

    void cutIntoSegments(std::string_view text)
    {
        const std::size_t piece = std::max<std::size_t>(1, m_options.segmentBytes);
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end =
                start + piece >= text.size() ? text.size() : nextLineStart(text, start + piece);
            m_segments.push_back(Segment{text.substr(start, end - start), {}, 0});
            start = end;
        }
    }

    void countBatch()
    {
        if (m_segments.empty())
            return;
        const unsigned workers =
            static_cast<unsigned>(std::min<std::size_t>(m_threads, m_segments.size()));

        // Words the run already knows get their ids at once; new words are interned per
        // thread first, then given run-wide ids.
        std::atomic<std::size_t> nextSegment{0};
        std::atomic<bool> stop{false};
        onThreads(workers, [&](unsigned t) {
            WordResolver resolver(m_words, *m_dicts[t]);
            for (std::size_t s; !stop && (s = nextSegment++) < m_segments.size();) {
                Segment& segment = m_segments[s];
                segment.dictOwner = t;
                segment.tokens.reserve(segment.text.size() / 5);
                tokenize(segment.text, resolver, segment.tokens);
                if (t == 0 && checkCancelled())
                    stop = true;
            }
        });
        if (checkCancelled())
            return;

        std::vector<std::vector<WordId>> toGlobal(workers);
        for (unsigned t = 0; t < workers; ++t) {
            WordDict& local = *m_dicts[t];
            toGlobal[t].resize(local.size());
            for (WordId id = 0; id < local.size(); ++id)
                toGlobal[t][id] = m_words.intern(local.word(id));
        }

        nextSegment = 0;
        onThreads(workers, [&](unsigned) {
            for (std::size_t s; (s = nextSegment++) < m_segments.size();) {
                Segment& segment = m_segments[s];
                const std::vector<WordId>& map = toGlobal[segment.dictOwner];
                for (WordId& id : segment.tokens)
                    if (id != kLineEnd && (id & WordResolver::kLocalWord))
                        id = map[id & ~WordResolver::kLocalWord];
            }
        });
        for (auto& dict : m_dicts)
            dict->clear();

        // Every thread reads every line but counts only the phrases of its own partition.
        onThreads(m_threads, [&](unsigned p) {
            for (std::size_t s = 0; s < m_segments.size() && !stop; ++s) {
                const std::vector<WordId>& tokens = m_segments[s].tokens;
                for (std::size_t k = 0; k < m_lengths.size(); ++k) {
                    PhraseTable& table = *m_tables[p][k];
                    const std::uint32_t weight = m_lengths[k].second;
                    std::size_t lineStart = 0;
                    for (std::size_t i = 0; i < tokens.size(); ++i) {
                        if (tokens[i] != kLineEnd)
                            continue;
                        table.addLine(std::span<const WordId>(tokens.data() + lineStart, i - lineStart),
                                      weight);
                        lineStart = i + 1;
                    }
                }
                if (p == 0 && checkCancelled())
                    stop = true;
            }
        });
    }

    // A row's place in the table order, cheap to compare: the count, then the first sixteen
    // bytes of the phrase as two big-endian numbers; only ties look at the whole phrase.
    struct SortKey {
        std::uint64_t count;
        std::uint64_t prefix[2];
        std::uint32_t part;
        std::uint32_t row;
    };

    static std::uint64_t phrasePrefix(std::string_view phrase, std::size_t from)
    {
        std::uint64_t prefix = 0;
        for (std::size_t i = from; i < from + 8; ++i)
            prefix = (prefix << 8) | (i < phrase.size() ? static_cast<unsigned char>(phrase[i]) : 0u);
        return prefix;
    }

    PhraseRows collectRows()
    {
        // Each partition writes its phrases into one block of its own and sorts their keys;
        // the result adopts the blocks, so no phrase is copied twice.
        std::vector<std::unique_ptr<char[]>> blocks(m_threads);
        std::vector<std::vector<PhraseRow>> parts(m_threads);
        std::vector<std::vector<SortKey>> keys(m_threads);
        auto before = [&parts](const SortKey& a, const SortKey& b) {
            if (a.count != b.count)
                return a.count < b.count;
            if (a.prefix[0] != b.prefix[0])
                return a.prefix[0] < b.prefix[0];
            if (a.prefix[1] != b.prefix[1])
                return a.prefix[1] < b.prefix[1];
            return rowOrder(parts[a.part][a.row], parts[b.part][b.row]);
        };
        onThreads(m_threads, [&](unsigned p) {
            std::vector<PhraseRow>& rows = parts[p];
            std::size_t repeated = 0;
            std::size_t bytes = 0;
            for (const auto& table : m_tables[p]) {
                table->visitRepeated([&](std::span<const WordId> ids, PhraseCount) {
                    ++repeated;
                    bytes += ids.size() - 1;
                    for (WordId id : ids)
                        bytes += m_words.word(id).size();
                });
            }
            rows.reserve(repeated);
            blocks[p] = std::make_unique<char[]>(std::max<std::size_t>(bytes, 1));
            char* out = blocks[p].get();
            for (const auto& table : m_tables[p]) {
                table->visitRepeated([&](std::span<const WordId> ids, PhraseCount count) {
                    char* start = out;
                    for (std::size_t i = 0; i < ids.size(); ++i) {
                        if (i)
                            *out++ = ' ';
                        const std::string_view word = m_words.word(ids[i]);
                        std::memcpy(out, word.data(), word.size());
                        out += word.size();
                    }
                    rows.push_back({std::string_view(start, static_cast<std::size_t>(out - start)),
                                    static_cast<std::uint32_t>(ids.size()), count});
                });
            }
            // The partition's tables are done with: free them before sorting needs memory.
            m_tables[p].clear();
            keys[p].reserve(rows.size());
            for (std::size_t r = 0; r < rows.size(); ++r)
                keys[p].push_back({rows[r].count,
                                   {phrasePrefix(rows[r].phrase, 0), phrasePrefix(rows[r].phrase, 8)},
                                   p, static_cast<std::uint32_t>(r)});
            std::sort(keys[p].begin(), keys[p].end(), before);
        });
        // Partitions hold disjoint phrases, so merging their sorted keys gives one total order.
        std::vector<SortKey> order = std::move(keys[0]);
        for (unsigned p = 1; p < m_threads; ++p) {
            std::vector<SortKey> merged(order.size() + keys[p].size());
            std::merge(order.begin(), order.end(), keys[p].begin(), keys[p].end(), merged.begin(), before);
            order = std::move(merged);
            keys[p] = {};
        }
        PhraseRows rows;
        rows.reserve(order.size());
        for (const SortKey& key : order)
            rows.appendRow(parts[key.part][key.row]);
        for (auto& block : blocks)
            rows.adoptBlock(std::move(block));
        return rows;
    }

    std::span<const std::string> m_paths;
    const CountOptions& m_options;
    CountObserver m_silent;
    CountObserver* m_observer;
    unsigned m_threads = 1;
    std::vector<std::pair<int, std::uint32_t>> m_lengths;  // length, weight
    WordDict m_words;
    std::vector<std::unique_ptr<WordDict>> m_dicts;
    std::vector<std::vector<std::unique_ptr<PhraseTable>>> m_tables;  // [partition][length]
    std::vector<std::string> m_texts;
    std::vector<Segment> m_segments;
    CountProgress m_progress;
    CountResult m_result;
};

}  // namespace

bool rowOrder(const PhraseRow& a, const PhraseRow& b)
{
    if (a.count != b.count)
        return a.count < b.count;
    // memcmp compares unsigned bytes, so the order of UTF-8 text is the order of code points.
    const int c = std::memcmp(a.phrase.data(), b.phrase.data(), std::min(a.phrase.size(), b.phrase.size()));
    if (c != 0)
        return c < 0;
    return a.phrase.size() < b.phrase.size();
}

CountResult countPhrases(std::span<const std::string> paths, const CountOptions& options,
                         CountObserver* observer)
{
    Run run(paths, options, observer);
    return run.run();
}

}  // namespace tallyweave::engine
