/*
 * Checks that appendVarint and getVarint agree on every width from one to ten bytes, that
 * getVarint refuses input cut short, and that it refuses encodings past 64 bits while still taking
 * a zero written with extra bytes.
 */
#include "engine/varint.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tallyweave::engine {
namespace {

TEST(Varint, RoundTripsEveryWidth)
{
    // Values sit at the width boundaries: 0x7F takes one byte and 0x80 two, 0x3FFF two and 0x4000
    // three, (1 << 63) - 1 nine and 1 << 63 ten.
    const std::uint64_t values[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 300, 1ull << 35, (1ull << 63) - 1, 1ull << 63,
                                    std::numeric_limits<std::uint64_t>::max()};
    for (const std::uint64_t value : values) {
        SCOPED_TRACE(value);
        std::string bytes;
        appendVarint(bytes, value);
        ASSERT_LE(bytes.size(), kMaxVarintBytes);
        // Each byte but the last carries the high bit.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            EXPECT_TRUE(static_cast<unsigned char>(bytes[i]) & 0x80);
        EXPECT_FALSE(static_cast<unsigned char>(bytes.back()) & 0x80);
        const char* p = bytes.data();
        std::uint64_t back = 0;
        ASSERT_TRUE(getVarint(p, bytes.data() + bytes.size(), back));
        EXPECT_EQ(back, value);
        // p must stop just past the last byte, so that a following number could be read from
        // there.
        EXPECT_EQ(p, bytes.data() + bytes.size());
        // Cut anywhere before its end, it is not read.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const char* q = bytes.data();
            EXPECT_FALSE(getVarint(q, bytes.data() + cut, back)) << "cut at " << cut;
        }
    }
}

TEST(Varint, RefusesNumbersPastSixtyFourBits)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    // Nine 0xFF bytes fill bits 0 to 62 with ones, so the tenth byte is read at shift 63, where
    // only its lowest bit fits.
    const std::string nineHigh(9, '\xFF');
    // A tenth byte with its high bit asks for an eleventh that the loop never reads, since its
    // next shift would be 70.
    const Case cases[] = {
        {"the largest number", nineHigh + '\x01', true},
        {"a tenth byte of 2", nineHigh + '\x02', false},
        {"a tenth byte with its high bit", nineHigh + '\x81' + '\x00', false},
        {"eleven bytes", nineHigh + '\x80' + '\x00', false},
        {"zero written long", std::string("\x80\x80\x00", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* p = c.bytes.data();
        std::uint64_t value = 0;
        EXPECT_EQ(getVarint(p, c.bytes.data() + c.bytes.size(), value), c.read);
    }
}

}  // namespace
}  // namespace tallyweave::engine
