// The words of a counting run's tally: the dictionary that gives each word its id, and a
// resolver per thread through which the tokenizers look words up. When the tally is written
// out, the dictionary starts again, and the words still needed are carried over.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/word_dict.h"

namespace tallyweave::engine {

class Vocabulary {
public:
    explicit Vocabulary(unsigned threads);

    WordDict& words() { return *m_words; }
    const WordDict& words() const { return *m_words; }
    WordResolver& resolver(unsigned thread) { return *m_resolvers[thread]; }
    std::uint64_t bytes() const { return m_words->memoryBytes(); }

    // A new, empty dictionary; the words of `keep` (ids of the old one) are taken over into it,
    // and their ids replaced by the new ones.
    void renew(std::span<std::vector<WordId>* const> keep);
    // Frees the dictionary: the run needs no more words.
    void release();

private:
    void makeResolvers();

    unsigned m_threads;
    std::unique_ptr<WordDict> m_words = std::make_unique<WordDict>();
    std::vector<std::unique_ptr<WordResolver>> m_resolvers;  // one per thread
};

}  // namespace tallyweave::engine
