// HTML read as a browser shows it: the markup dropped, character references decoded, the
// contents of comments, script, style, template and noscript left out, and every block-level
// boundary and <br> ending a line, so that no phrase crosses a paragraph, heading, list item
// or table cell. Inline elements join as rendered ("un<b>der</b>stand" is one word), and line
// breaks inside running text are spaces, as on screen (not inside <pre>). The page is parsed
// as it comes, a piece at a time, by libxml2's HTML push parser: memory does not grow with the
// size of the page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tallyweave::engine {

// Whether a file is read as HTML: its name ends in .htm, .html, .xhtml or .shtml (any case),
// or its text begins, after blanks, with "<!doctype html" or "<html" (any case). `head` is
// the start of its decoded text.
bool isHtmlFile(std::string_view path, std::string_view head);

class HtmlText {
public:
    HtmlText();
    ~HtmlText();
    HtmlText(const HtmlText&) = delete;
    HtmlText& operator=(const HtmlText&) = delete;

    // Takes the next piece of the page (UTF-8) and returns the text shown so far that earlier
    // calls did not return; `last` ends the page.
    std::string add(std::string_view html, bool last);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

// A whole page's text.
std::string htmlToText(std::string_view html);

}  // namespace tallyweave::engine
