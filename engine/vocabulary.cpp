/*
 * Owns the run's dictionary and the resolvers made over it, and rebuilds both together, since each
 * resolver refers to its dictionary and caches views into its storage.
 */
#include "engine/vocabulary.h"

#include <mutex>
#include <string>

namespace tallyweave::engine {

Vocabulary::Vocabulary(unsigned threads) : m_threads(threads)
{
    makeResolvers();
}

void Vocabulary::makeResolvers()
{
    m_resolvers.clear();
    // A single thread gets a resolver that takes no locks.
    if (m_threads == 1) {
        m_resolvers.push_back(std::make_unique<WordResolver>(*m_words));
    } else {
        for (unsigned t = 0; t < m_threads; ++t)
            m_resolvers.push_back(std::make_unique<WordResolver>(*m_words, t, m_threads));
    }
}

void Vocabulary::renew(std::span<std::vector<WordId>* const> keep)
{
    // The kept words are copied out as strings first, because their views point into the old
    // dictionary, which is destroyed below.
    std::vector<std::vector<std::string>> carried;
    for (const std::vector<WordId>* ids : keep) {
        carried.emplace_back();
        for (const WordId id : *ids)
            carried.back().emplace_back(m_words->word(id));
    }
    // Resolvers go before the dictionary they refer to.
    m_resolvers.clear();
    m_words = std::make_unique<WordDict>();
    makeResolvers();
    for (std::size_t i = 0; i < keep.size(); ++i)
        for (std::size_t w = 0; w < keep[i]->size(); ++w) {
            const std::string& word = carried[i][w];
            const std::size_t hash = WordDict::hash(word);
            std::lock_guard lock(m_words->lockOf(WordDict::shardOf(hash)));
            (*keep[i])[w] = m_words->intern(word, hash).id;
        }
}

void Vocabulary::release()
{
    m_resolvers.clear();
    m_words.reset();
}

}  // namespace tallyweave::engine
