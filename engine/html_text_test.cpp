/*
 * Tests HTML-to-text conversion: `htmlToText` on table cases, `HtmlText::add` fed random pieces
 * and checked against the whole page, and `isHtmlFile` on names and first bytes. It also checks
 * that `countPhrases` reads pages as shown text only when `htmlAsText` is set. The random test
 * uses a fixed seed, so any failure can be repeated.
 */
#include "engine/html_text.h"

#include <random>

#include <gtest/gtest.h>

#include "engine/counter.h"
#include "engine/testing/temp_folder.h"

namespace tallyweave::engine {
namespace {

using testing::TempFolder;

TEST(HtmlText, ShowsTheTextABrowserShows)
{
    struct Case {
        const char* name;
        const char* html;
        const char* text;
    };
    // Each '\r' and '\n' outside `<pre>` becomes a space, so "two\r\nthree" gives two spaces.
    // Bytes under a `<meta charset>` naming another encoding pass through unchanged. An unclosed
    // `<li>` still ends its line.
    const Case cases[] = {
        {"inline elements join", "<p>un<b>der</b>stand it</p>", "understand it\n"},
        {"character references", "<p>fish &amp; chips &eacute;t&eacute; it&#8217;s &#x41;</p>",
         "fish & chips \xC3\xA9t\xC3\xA9 it\xE2\x80\x99s A\n"},
        {"blocks end lines", "<h1>Title</h1><p>one</p><div>two</div><ul><li>three<li>four</ul>tail",
         "Title\none\ntwo\nthree\nfour\ntail\n"},
        {"a line break", "left<br>right", "left\nright\n"},
        {"table cells", "<table><tr><td>a b</td><td>c</td></tr><tr><th>d</th></tr></table>", "a b\nc\nd\n"},
        {"hidden contents", "<p>seen<script>var x = 1;</script><style>p {}</style><!-- note -->"
                            "<noscript>no</noscript><template>t</template> too</p>",
         "seen too\n"},
        {"line breaks in running text are spaces", "<p>one\ntwo\r\nthree</p>", "one two  three\n"},
        {"kept in pre", "<pre>one\ntwo</pre>", "one\ntwo\n"},
        {"spaces between inline elements", "<span>a</span> <span>b</span>", "a b\n"},
        {"another encoding named is not followed", "<meta charset=\"iso-8859-1\"><p>\xC3\xA9</p>", "\xC3\xA9\n"},
        {"markup left open", "<p>cut <b>short", "cut short\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(htmlToText(c.html), c.text) << c.name;
}

// The pieces of a large file end anywhere: in a tag, a reference, a comment, or the end tag
// of a script (where libxml2's push parser, given such a piece, lost the rest of the page).
TEST(HtmlText, APageGivenInPiecesGivesTheTextOfTheWhole)
{
    // The parts hold traps for piece boundaries: a lone '<' in text, '>' inside an attribute and a
    // style rule, a `"</p>"` inside a script, and tags inside a comment.
    const char* parts[] = {"<p>", "</p>", "word ", "a < b ", "<b>x</b>", "&amp;", "&eacute;",
                           "<script>if (a<b) {x(\"</p>\");}</script>", "<style>p > a{}</style>",
                           "<!-- <p> c -->", "<br>", "<div>", "</div>", "<li>", "text\nmore ", "<pre>p\nq</pre>",
                           "<td>c</td>", "<noscript>n</noscript>", "<template><p>t</p></template>", "x>y ",
                           "<img src=a alt=\"b>c\">"};
    std::mt19937 random(20261213);
    for (int round = 0; round < 500; ++round) {
        // Half the pages start with a doctype, half are bare fragments.
        std::string page = random() % 2 ? "<!doctype html><html><body>" : "";
        for (int i = 0, n = 1 + int(random() % 60); i < n; ++i)
            page += parts[random() % std::size(parts)];
        const std::string whole = htmlToText(page);
        // Pieces are 1 to 80 bytes, so cuts fall inside tags, references and end tags.
        const std::size_t piece = 1 + random() % 80;
        HtmlText text;
        std::string shown;
        for (std::size_t at = 0; at < page.size(); at += piece)
            shown += text.add(std::string_view(page).substr(at, piece), at + piece >= page.size());
        ASSERT_EQ(shown, whole) << "pieces of " << piece << " of " << page;
    }
}

TEST(HtmlText, TellsHtmlFilesByNameOrByTheirFirstBytes)
{
    struct Case {
        const char* path;
        const char* head;
        bool html;
    };
    // Only the final extension counts ("a.html.txt" is not HTML), and "htm" without a dot is not.
    // A tag matches only at the start after blanks ("text <html>" does not).
    const Case cases[] = {
        {"a.html", "plain", true},       {"a.HTM", "", true},          {"b.xhtml", "", true},
        {"c.shtml", "", true},           {"page.txt", "<!DOCTYPE html><p>", true},
        {"page", " \r\n\t<HTML lang=en>", true}, {"page.txt", "<!doctype HTML>", true},
        {"notes.txt", "<p>not a page", false}, {"a.html.txt", "", false},  {"htm", "", false},
        {"x.txt", "text <html>", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHtmlFile(c.path, c.head), c.html) << c.path << " " << c.head;
}

// Off, a page is read as any text; on, pages (and only pages) give the shown text, whole or in
// the pieces of a large file, with the tally written out or not.
TEST(HtmlText, ACountReadsPagesAsTextOnlyWhenAsked)
{
    TempFolder folder;
    std::string body;
    // Odd lines end in "hen" and even ones in "dog": 1500 of each per page. Over two pages that
    // gives 3000 for "fox & hen" and 6000 for "the red".
    for (int i = 0; i < 3000; ++i)
        body += "<p>the <b>red</b> fox &amp; " + std::string(i % 2 ? "hen" : "dog") + "</p>\n";
    const std::vector<std::string> paths{
        folder.write("page.html", "<html><body>" + body + "</body></html>"),
        folder.write("page-without-a-name", "<!doctype html>" + body),
        folder.write("notes.txt", "<p>the <b>red</b> fox</p>\n<p>the <b>red</b> fox</p>\n"),
    };
    // A nonzero budget pairs with 4096-byte batches, so the tally is written out; otherwise
    // batches of 32 MiB keep it in memory.
    auto rows = [&](bool html, std::size_t piece, std::uint64_t budget) {
        CountOptions options;
        options.lengths = {2, 3};
        options.htmlAsText = html;
        options.tuning.largeFilePiece = piece;
        options.memoryBudget = budget;
        options.tuning.batchBytes = budget ? 4096 : 32u << 20;
        std::vector<std::string> out;
        for (const PhraseRow& row : countPhrases(paths, options).rows)
            out.push_back(std::string(row.phrase) + "|" + std::to_string(row.count));
        return out;
    };
    const std::vector<std::string> shown = rows(true, 0, 0);
    // Phrases never span a `</p>`, so "dog the" is absent. `notes.txt` is not a page, so its
    // markup stays in the tokens, for example "<p>the <b>red</b>" with count 2.
    EXPECT_EQ(shown, (std::vector<std::string>{"<b>red</b> fox</p>|2", "<p>the <b>red</b>|2",
                                               "<p>the <b>red</b> fox</p>|2", "& dog|3000", "& hen|3000",
                                               "fox & dog|3000", "fox & hen|3000", "fox &|6000", "red fox|6000",
                                               "red fox &|6000", "the red|6000", "the red fox|6000"}));
    EXPECT_EQ(rows(true, 1000, 0), shown);
    EXPECT_EQ(rows(true, 777, 1), shown);
    const std::vector<std::string> markup = rows(false, 0, 0);
    // With the option off, each of the two pages gives 3000 of "<b>red</b> fox". The notes file
    // adds none, because its token is "fox</p>".
    for (const char* row : {"<b>red</b> fox|6000", "fox &amp;|6000"})
        EXPECT_TRUE(std::find(markup.begin(), markup.end(), row) != markup.end()) << row;
}

}  // namespace
}  // namespace tallyweave::engine
