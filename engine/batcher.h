// Cuts the text of a counting run into pieces for the threads and gathers them into batches:
// a batch holds about a batch's worth of text, and its pieces are tokenized on all threads
// into word ids. Texts are kept until every piece of them has been counted.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/count_plan.h"
#include "engine/run_progress.h"
#include "engine/text_source.h"
#include "engine/vocabulary.h"
#include "engine/word_rules.h"

namespace tallyweave::engine {

// A piece of one file's text, tokenized as one unit of work. A piece ends at a line break, or,
// inside a very long line, at a space: then the next piece continues that line.
struct Segment {
    std::string_view text;
    std::size_t file = 0;          // which of the batcher's texts it is from
    bool continuesLine = false;    // starts in the middle of a line
    bool endsLine = true;          // its last line ends within it
    std::vector<WordId> tokens;    // its words, each line that ends in it ended by kLineEnd
};

class Batcher {
public:
    Batcher(TextSource& source, const CountPlan& plan, const WordRules& rules, RunProgress& progress);

    // Takes pieces for the next batch, reading further text as needed, until the batch holds
    // a batch's worth of text. False when nothing is left, or the run is to stop.
    bool fill();
    // Tokenizes the batch's pieces on all threads; new words go into the vocabulary.
    void tokenize(Vocabulary& vocabulary);
    std::vector<Segment>& batch() { return m_segments; }
    // Frees the texts whose pieces have all been counted.
    void releaseDone();
    // Frees every text: nothing more is read.
    void clear();

private:
    void cutIntoSegments(std::string_view text, std::size_t file, bool continuesLine, bool lastEndsLine);

    TextSource& m_source;
    const CountPlan& m_plan;
    const WordRules* m_rules;          // none where no rule is set
    RunProgress& m_progress;
    std::deque<std::string> m_texts;   // texts whose pieces are not all counted yet
    std::size_t m_textBase = 0;        // the number of m_texts.front()
    std::deque<Segment> m_queue;       // pieces waiting for a batch
    std::vector<Segment> m_segments;   // the current batch
};

}  // namespace tallyweave::engine
