/*
 * Checks the row formats against exact text: CSV quoting case by case, then a two-row table
 * written as TSV, CSV and JSON, an empty JSON table, and JSON escaping of control bytes.
 */
#include "cli/row_format.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tallyweave::cli {
namespace {

TEST(RowFormat, QuotesCsvFieldsOnlyWhenNeeded)
{
    struct Case { const char* name; std::string in; std::string out; };
    const Case cases[] = {
        {"plain", "the cat", "the cat"},
        {"comma", "a,b", "\"a,b\""},
        {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"formula stays text", "=1+2", "=1+2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(csvField(c.in), c.out);
    }
}

TEST(RowFormat, WritesEachFormatWithItsHeader)
{
    // The second phrase holds a quote and a backslash, so TSV keeps it as is, CSV doubles the
    // quote and JSON escapes both.
    const engine::PhraseRows rows = {{"a,b", 1, 2}, {"x \"y\"\\", 2, 10}};
    std::ostringstream tsv, csv, json, empty;
    writeRows(tsv, rows, Format::Tsv);
    writeRows(csv, rows, Format::Csv);
    writeRows(json, rows, Format::Json);
    writeRows(empty, {}, Format::Json);
    EXPECT_EQ(tsv.str(), "phrase\twords\tfrequency\na,b\t1\t2\nx \"y\"\\\t2\t10\n");
    EXPECT_EQ(csv.str(), "phrase,words,frequency\r\n\"a,b\",1,2\r\n\"x \"\"y\"\"\\\",2,10\r\n");
    EXPECT_EQ(json.str(),
              "[\n{\"phrase\":\"a,b\",\"words\":1,\"frequency\":2},\n"
              "{\"phrase\":\"x \\\"y\\\"\\\\\",\"words\":2,\"frequency\":10}\n]\n");
    EXPECT_EQ(empty.str(), "[]\n");
    // The explicit length 4 keeps the embedded NUL, which a C string would end at.
    EXPECT_EQ(jsonString(std::string("a\x01\0b", 4)), "\"a\\u0001\\u0000b\"");
}

}  // namespace
}  // namespace tallyweave::cli
