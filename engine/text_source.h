// The text of a counting run's files, in list order, as pieces of decoded UTF-8: the files are
// read ahead and decoded on all threads, a file larger than a piece is read and decoded a
// piece at a time. What could not be read is reported, and adds nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/count_plan.h"
#include "engine/count_types.h"
#include "engine/decode.h"
#include "engine/file_reader.h"
#include "engine/html_text.h"
#include "engine/run_progress.h"

namespace tallyweave::engine {

// A piece of one file's text. A whole file is one piece; a large file's pieces end after a
// line break, or inside a very long line after a space, and the next piece goes on from there.
struct TextPiece {
    std::string text;
    bool continuesLine = false;  // it starts in the middle of a line
    bool endsLine = true;        // its last line ends with it
};

class TextSource {
public:
    // htmlAsText: HTML files give the text a browser shows.
    TextSource(std::span<const std::string> paths, bool htmlAsText, const CountTuning& tuning,
               const CountSeams& seams, const CountPlan& plan, RunProgress& progress);

    // The next piece of text; nothing once every file is read, or the run is to stop.
    std::optional<TextPiece> next();

private:
    // A file that was read ahead: its decoded text, or nothing yet when it is larger.
    struct Read {
        std::optional<FileBytes> file;  // empty: a larger file
        std::string text;                // decoded
        std::size_t bytes = 0;           // as read, before decoding
    };
    // The large file being read piece by piece.
    struct LargeFile {
        InputFile file;
        Decoding decoding;
        std::size_t index;
        bool first = true;      // its first piece, with any byte-order mark, is still to come
        bool midLine = false;   // the last piece ended inside a line
        std::string raw;        // bytes read but not decoded yet: the start of a character
        std::string text;       // text decoded but not counted yet: the end of a line
        bool textHasSpaces = false;  // text may hold a space or a tab (never a line break)
        std::unique_ptr<HtmlText> html;  // an HTML file read as text: its parser
    };

    void decode(Read& read, const std::string& path) const;
    void fileDone(std::size_t index);
    void readNextFiles();
    std::optional<TextPiece> takeGroup();
    bool openLarge(std::size_t index, Read& read);
    std::optional<TextPiece> readBigPiece();

    std::span<const std::string> m_paths;
    bool m_htmlAsText;
    const CountTuning& m_tuning;
    const CountSeams& m_seams;
    const CountPlan& m_plan;
    RunProgress& m_progress;
    std::size_t m_nextFile = 0;
    std::vector<Read> m_group;         // files read ahead
    std::size_t m_groupFirst = 0;      // the index of m_group[0] in the list
    std::size_t m_groupNext = 0;       // the next of m_group to take
    std::optional<LargeFile> m_big;
};

}  // namespace tallyweave::engine
