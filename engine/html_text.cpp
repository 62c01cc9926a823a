#include "engine/html_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

namespace tallyweave::engine {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

bool endsWithIgnoringCase(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && equalsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// Elements whose contents are never shown.
constexpr std::array<std::string_view, 4> kHidden = {"script", "style", "template", "noscript"};

// Elements that stand apart from the text around them, as blocks, lines or cells.
constexpr std::array<std::string_view, 56> kBlocks = {
    "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "col", "colgroup",
    "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
    "footer", "form", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
    "header", "hgroup", "hr", "html", "iframe", "legend", "li", "main", "menu", "nav",
    "noframes", "ol", "optgroup", "option", "p", "pre", "section", "select", "summary", "table",
    "tbody", "td", "tfoot", "th", "thead", "title",
};

// What an element is to the text: hidden, a block, preformatted (none of them: inline).
enum ElementKind : unsigned char { kInline = 0, kHiddenElement = 1, kBlock = 2, kPreformatted = 4 };

ElementKind kindOf(std::string_view name)
{
    // Looked up for every tag of the page: a table of the few names that are not inline.
    static const absl::flat_hash_map<std::string_view, unsigned char> kinds = [] {
        absl::flat_hash_map<std::string_view, unsigned char> table;
        for (const std::string_view block : kBlocks)
            table[block] |= kBlock;
        for (const std::string_view hidden : kHidden)
            table[hidden] |= kHiddenElement;
        table["pre"] |= kPreformatted;
        return table;
    }();
    const auto found = kinds.find(name);
    return found == kinds.end() ? kInline : static_cast<ElementKind>(found->second);
}

void initLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

bool isHtmlFile(std::string_view path, std::string_view head)
{
    for (const std::string_view ending : {".htm", ".html", ".xhtml", ".shtml"})
        if (endsWithIgnoringCase(path, ending))
            return true;
    const std::size_t start = head.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos)
        return false;
    head.remove_prefix(start);
    for (const std::string_view opening : {"<!doctype html", "<html"})
        if (head.size() >= opening.size() && equalsIgnoringCase(head.substr(0, opening.size()), opening))
            return true;
    return false;
}

struct HtmlText::Parser {
    htmlParserCtxtPtr context = nullptr;
    xmlSAXHandler sax{};
    std::string text;       // shown, not yet returned
    std::string held;       // the end of the page given, not yet parsed
    bool lineOpen = false;  // text was shown since the last line end
    int hidden = 0;         // depth inside elements whose contents are not shown
    int preformatted = 0;   // depth inside <pre>, where line breaks are kept

    static Parser& of(void* user) { return *static_cast<Parser*>(user); }

    void endLine()
    {
        if (lineOpen)
            text.push_back('\n');
        lineOpen = false;
    }

    static void startElement(void* user, const xmlChar* rawName, const xmlChar**)
    {
        Parser& parser = of(user);
        const ElementKind kind = kindOf(reinterpret_cast<const char*>(rawName));
        if (kind & kHiddenElement)
            ++parser.hidden;
        if (kind & kPreformatted)
            ++parser.preformatted;
        if (kind & kBlock)
            parser.endLine();
    }

    static void endElement(void* user, const xmlChar* rawName)
    {
        Parser& parser = of(user);
        const ElementKind kind = kindOf(reinterpret_cast<const char*>(rawName));
        if ((kind & kHiddenElement) && parser.hidden > 0)
            --parser.hidden;
        if ((kind & kPreformatted) && parser.preformatted > 0)
            --parser.preformatted;
        if (kind & kBlock)
            parser.endLine();
    }

    static void characters(void* user, const xmlChar* raw, int size)
    {
        Parser& parser = of(user);
        if (parser.hidden > 0 || size <= 0)
            return;
        const std::size_t at = parser.text.size();
        parser.text.append(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(size));
        if (parser.preformatted == 0)
            std::replace_if(
                parser.text.begin() + static_cast<std::ptrdiff_t>(at), parser.text.end(),
                [](char c) { return c == '\n' || c == '\r'; }, ' ');
        parser.lineOpen = parser.text.back() != '\n' && parser.text.back() != '\r';
    }
};

HtmlText::HtmlText() : m_parser(std::make_unique<Parser>())
{
    initLibxml();
    xmlSAXHandler& sax = m_parser->sax;
    sax.startElement = &Parser::startElement;
    sax.endElement = &Parser::endElement;
    sax.characters = &Parser::characters;
    sax.ignorableWhitespace = &Parser::characters;
    // Comments, processing instructions and CDATA have no handler: they show nothing.
    m_parser->context = htmlCreatePushParserCtxt(&sax, m_parser.get(), nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!m_parser->context)
        throw std::bad_alloc();
    // The text is UTF-8 already: a <meta charset> naming another encoding is not followed.
    htmlCtxtUseOptions(m_parser->context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                               HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
}

HtmlText::~HtmlText()
{
    if (m_parser->context)
        htmlFreeParserCtxt(m_parser->context);
}

std::string HtmlText::add(std::string_view html, bool last)
{
    // libxml2's push parser loses the rest of a page when a piece ends inside the end tag of a
    // script or style: a piece is given up to its last '<' that no '>' follows, and the rest
    // waits for the next piece (unless it grows past a limit, as in text with a lone '<').
    constexpr std::size_t kMostHeldBack = std::size_t{1} << 20;
    std::string& held = m_parser->held;
    held.append(html);
    std::size_t give = held.size();
    if (!last) {
        const std::size_t open = held.find_last_of('<');
        if (open != std::string::npos && held.find('>', open) == std::string::npos && held.size() - open <= kMostHeldBack)
            give = open;
    }
    // libxml2 takes an int size: a larger piece is given in parts.
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
    std::string_view given(held.data(), give);
    do {
        const std::size_t size = std::min(given.size(), kMostAtOnce);
        const bool end = last && size == given.size();
        htmlParseChunk(m_parser->context, given.data(), static_cast<int>(size), end ? 1 : 0);
        given.remove_prefix(size);
    } while (!given.empty());
    held.erase(0, give);
    return std::exchange(m_parser->text, {});
}

std::string htmlToText(std::string_view html)
{
    HtmlText page;
    return page.add(html, true);
}

}  // namespace tallyweave::engine
