#include "engine/token_tally.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "engine/on_threads.h"
#include "engine/sorted_tally.h"
#include "engine/tally_file.h"

namespace tallyweave::engine {

TokenTally::TokenTally(const TallyContext& context)
    : m_plan(context.plan), m_vocabulary(context.vocabulary), m_store(context.store), m_progress(context.progress),
      m_minCount(context.minCount)
{
}

void TokenTally::add(std::vector<Segment>& batch)
{
    // The words are kept in order; they are counted at the end, all lengths at once. Where
    // each piece's words go is worked out first, so that they are copied on all threads; a
    // line whose last piece holds no word still ends there.
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(m_plan.threads, batch.size()));
    std::vector<std::size_t> at(batch.size() + 1);
    std::size_t size = m_tokens.size();
    bool open = size > 0 && m_tokens.back() != kLineEnd;  // the last word kept is not a line end
    for (std::size_t s = 0; s < batch.size(); ++s) {
        const std::vector<WordId>& tokens = batch[s].tokens;
        at[s] = size;
        size += tokens.size();
        if (!tokens.empty())
            open = tokens.back() != kLineEnd;
        if (batch[s].endsLine && open) {
            ++size;
            open = false;
        }
    }
    at.back() = size;
    m_tokens.resize(size);
    std::atomic<std::size_t> next{0};
    onThreads(workers, [&](unsigned) {
        for (std::size_t s; (s = next++) < batch.size();) {
            WordId* out = std::copy(batch[s].tokens.begin(), batch[s].tokens.end(), m_tokens.data() + at[s]);
            if (out != m_tokens.data() + at[s + 1])
                *out = kLineEnd;
            batch[s].tokens = {};
        }
    });
}

std::uint64_t TokenTally::bytes() const
{
    return m_vocabulary.bytes() + m_tokens.capacity() * sizeof(WordId) + m_tokens.size() * kSortBytesPerWord;
}

GrowingArray<WordId> TokenTally::release()
{
    GrowingArray<WordId> kept = std::move(m_tokens);
    m_tokens = {};
    return kept;
}

std::vector<RepeatedPhrases> TokenTally::repeated(std::uint64_t& distinct)
{
    // The room the words grew into is given back before their sort takes its share.
    m_tokens.shrinkToFit();
    m_progress.beginStep(CountPhase::Counting, 0);  // countSorted() tells the total
    std::vector<RepeatedPhrases> parts = countSorted(m_tokens, m_plan.lengths, m_minCount, m_plan.threads, &distinct);
    m_tokens = {};
    return parts;
}

// Writes the kept words out as sorted runs: their positions sorted by the words that
// follow them, in the words' phrase order, give every phrase of every length once with
// its count, in phrase order for each length. The runs go to tally files split by
// partition and length; counting then starts again with no words and a new dictionary.
// A line that goes on in the next batch is kept for the next run. Returns false, having
// done nothing, where an unfinished line holds most of the words.
bool TokenTally::spill(bool)
{
    if (m_plan.lengths.empty()) {
        m_tokens = {};
        return true;
    }
    std::size_t lineStart = m_tokens.size();
    if (!m_tokens.empty() && m_tokens.back() != kLineEnd) {
        while (lineStart > 0 && m_tokens[lineStart - 1] != kLineEnd)
            --lineStart;
        if (lineStart < m_tokens.size() / 2)
            return false;
    }
    // A line that goes on in the next batch is kept for the next run.
    std::vector<WordId> openLine(m_tokens.begin() + lineStart, m_tokens.end());
    m_tokens.resize(lineStart);

    m_progress.beginStep(CountPhase::Spilling, 0);  // countSortedInto() tells the total
    const std::size_t number = m_store.beginSpill(bytes());
    const WordDict& words = m_vocabulary.words();
    m_store.writing([&] {
        std::vector<std::uint32_t> rankOf = rankWords(words, m_plan.threads);
        // Each word becomes its place as an inner word, which is its place in phrase order
        // for every length when no word holds a byte below the space. The words are laid
        // out in that order, each with the space that joins it to the next (the word of
        // place r at innerAt[r] up to innerAt[r + 1]): the phrases come in that order, so
        // their words are read from memory mostly front to back.
        const WordId ids = words.idLimit();
        std::vector<std::uint64_t> innerAt(2 * std::size_t(ids) + 2, 0);
        onThreads(m_plan.threads, [&](unsigned t) {
            for (WordId id = ids * std::uint64_t(t) / m_plan.threads; id < ids * std::uint64_t(t + 1) / m_plan.threads; ++id)
                if (words.has(id))
                    innerAt[rankOf[2 * std::size_t(id) + 1] + 1] = words.word(id).size() + 1;
        });
        for (std::size_t r = 1; r < innerAt.size(); ++r)
            innerAt[r] += innerAt[r - 1];
        auto inner = std::make_unique<char[]>(innerAt.back() + 1);
        onThreads(m_plan.threads, [&](unsigned t) {
            for (WordId id = ids * std::uint64_t(t) / m_plan.threads; id < ids * std::uint64_t(t + 1) / m_plan.threads; ++id)
                if (words.has(id)) {
                    const std::string_view word = words.word(id);
                    char* at = inner.get() + innerAt[rankOf[2 * std::size_t(id) + 1]];
                    std::memcpy(at, word.data(), word.size());
                    at[word.size()] = ' ';
                }
        });
        // The places of words that hold a byte below the space.
        std::vector<bool> control(words.holdsControlBytes() ? innerAt.size() : 0);
        if (!control.empty())
            for (WordId id = 0; id < ids; ++id)
                if (words.has(id))
                    control[rankOf[2 * std::size_t(id) + 1]] = WordDict::hasControlByte(words.word(id));
        onThreads(m_plan.threads, [&](unsigned t) {
            const std::size_t from = m_tokens.size() * t / m_plan.threads, to = m_tokens.size() * (t + 1) / m_plan.threads;
            for (std::size_t i = from; i < to; ++i)
                if (m_tokens[i] != kLineEnd)
                    m_tokens[i] = rankOf[2 * std::size_t(m_tokens[i]) + 1];
        });
        rankOf = {};
        std::vector<std::size_t> lengthIndex(static_cast<std::size_t>(m_plan.lengths.back().first) + 1, 0);
        for (std::size_t k = 0; k < m_plan.lengths.size(); ++k)
            lengthIndex[static_cast<std::size_t>(m_plan.lengths[k].first)] = k;
        // Writers [thread][partition * lengths + length].
        const std::size_t perThread = m_plan.partitions * m_plan.lengths.size();
        std::vector<std::vector<std::unique_ptr<TallyWriter>>> writers(m_plan.threads);
        for (unsigned t = 0; t < m_plan.threads; ++t)
            for (unsigned q = 0; q < m_plan.partitions; ++q)
                for (std::size_t k = 0; k < m_plan.lengths.size(); ++k)
                    writers[t].push_back(m_store.writer(m_store.tokenRunPath(number, q, t, k), q));
        // Where a word holds a byte below the space, its place as a phrase's last word can
        // differ from its place as an inner word: among the phrases that share all words but
        // the last, which come together, one whose last word is another's followed by such
        // a byte comes first but belongs after it. So from the first phrase of a group
        // whose last word holds such a byte on, the group's phrases are put in order by
        // their text before writing; those before it are already in place.
        const bool regroup = !control.empty();
        struct Group {
            std::vector<WordId> head;  // the words but the last
            std::vector<std::pair<std::string, std::uint64_t>> phrases;
        };
        std::vector<std::vector<Group>> groups(m_plan.threads, std::vector<Group>(regroup ? perThread : 0));
        auto writeGroup = [&](unsigned t, std::size_t i) {
            auto& phrases = groups[t][i].phrases;
            if (phrases.empty())
                return;
            std::sort(phrases.begin(), phrases.end());
            for (const auto& [text, count] : phrases)
                writers[t][i]->add(text, count);
            phrases.clear();
        };
        // The phrases come in order, so each mostly shares its first words with the one
        // before: their text is kept and only the words after them are added. Each
        // thread's is on cache lines of its own.
        struct alignas(64) Text {
            std::vector<WordId> words;
            std::vector<std::size_t> ends;  // of each word's text and the space after it
            std::string text;
        };
        std::vector<Text> texts(m_plan.threads);
        auto write = [&](unsigned t, std::span<const WordId> phrase, std::uint64_t count) {
            Text& last = texts[t];
            std::size_t same = 0;
            const std::size_t most = std::min(phrase.size(), last.words.size());
            while (same < most && phrase[same] == last.words[same])
                ++same;
            last.words.resize(same);
            last.ends.resize(same);
            last.text.resize(same ? last.ends.back() : 0);
            for (std::size_t w = same; w < phrase.size(); ++w) {
                last.text.append(inner.get() + innerAt[phrase[w]],
                                 innerAt[phrase[w] + 1] - innerAt[phrase[w]]);
                last.words.push_back(phrase[w]);
                last.ends.push_back(last.text.size());
            }
            const std::string_view text(last.text.data(), last.text.size() - 1);
            const unsigned q = m_plan.partitions == 1 ? 0 : phrasePartition(text, m_plan.partitions);
            const std::size_t i = q * m_plan.lengths.size() + lengthIndex[phrase.size()];
            if (!regroup) {
                writers[t][i]->add(text, count);
                return;
            }
            // Only a group whose phrases are being held back needs its
            // words compared.
            Group& group = groups[t][i];
            const auto head = phrase.first(phrase.size() - 1);
            if (!group.phrases.empty() && !std::equal(head.begin(), head.end(), group.head.begin(), group.head.end()))
                writeGroup(t, i);
            if (group.phrases.empty()) {
                if (!control[phrase.back()]) {
                    writers[t][i]->add(text, count);
                    return;
                }
                group.head.assign(head.begin(), head.end());
            }
            group.phrases.emplace_back(std::string(text), count);
        };
        // The places of the words of the phrases a few ahead, then nearer, their texts are
        // fetched first: those words are all over the dictionary. (A phrase's first word
        // mostly began the phrases before it too.)
        countSortedInto(m_tokens, m_plan.lengths, 1, m_plan.threads, [&](unsigned t, std::span<const SortedPhrase> phrases) {
            for (std::size_t p = 0; p < phrases.size(); ++p) {
                if (p + 8 < phrases.size())
                    for (const WordId word : phrases[p + 8].phrase().subspan(1))
                        __builtin_prefetch(&innerAt[word]);
                if (p + 4 < phrases.size())
                    for (const WordId word : phrases[p + 4].phrase().subspan(1))
                        __builtin_prefetch(inner.get() + innerAt[word]);
                write(t, phrases[p].phrase(), phrases[p].count);
            }
        });
        // Each thread's phrases of two words or more all come before the next thread's,
        // since its first words do (a single word's place can differ from its place as an
        // inner word): the files of one partition and length are then read one after the
        // other, as one run.
        for (std::size_t i = 0; i < perThread; ++i) {
            const std::size_t k = i % m_plan.lengths.size();
            const std::string* first = nullptr;
            for (unsigned t = 0; t < m_plan.threads; ++t) {
                if (regroup)
                    writeGroup(t, i);
                writers[t][i]->finish();
                const std::string& path = writers[t][i]->path();
                m_store.written(t, *writers[t][i]);
                if (first && m_plan.lengths[k].first > 1) {
                    m_store.follow(*first, path);
                    continue;
                }
                first = &path;
                m_store.addRun(static_cast<unsigned>(i / m_plan.lengths.size()), path, k);
            }
        }
    });
    m_store.endSpill();
    m_tokens = {};
    std::vector<WordId>* const keep[] = {&openLine};
    m_vocabulary.renew(keep);
    for (const WordId id : openLine)
        m_tokens.push_back(id);
    m_progress.setPhase(CountPhase::Reading);
    return true;
}

}  // namespace tallyweave::engine
