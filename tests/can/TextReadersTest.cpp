#include "can/TextReaders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextReaders, HexDigits)
{
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('g'), -1);
    EXPECT_EQ(HexDigitValue('\0'), -1);
    const char* text = "123456789abc";
    const char* cursor = text;
    EXPECT_EQ(ReadHexDigits(cursor), 0x56789ABCu);  // only the last eight digits count
    EXPECT_EQ(cursor, text + 12);
    const char* none = nullptr;
    EXPECT_EQ(ReadHexDigits(none), 0u);
}

TEST(TextReaders, ReadHexByteStopsAtTheEnd)
{
    const char* text = "a";
    const char* cursor = text;
    uint8_t b = 0x77;
    EXPECT_FALSE(ReadHexByte(cursor, b));
    EXPECT_EQ(cursor, text);
    EXPECT_EQ(b, 0x77);
    cursor = "Ab";
    EXPECT_TRUE(ReadHexByte(cursor, b));
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(*cursor, '\0');
}

TEST(TextReaders, ReadNumber)
{
    struct Case {
        const char* text;
        bool ok;
        int64_t number;
        int consumed;
    } cases[] = {
        {"0x1F", true, 31, 4},
        {"$1f", true, 31, 3},
        {"-12", true, -12, 3},
        {"0X1F", true, 0, 1},
        {"-", false, 0, 1},
        {"0xg", false, 0, 2},
        {"$", false, 0, 1},
        {"0xFFFFFFFF", true, -1, 10},
        {"0x80000000", true, -2147483648LL, 10},
        {"4294967295", true, 4294967295LL, 10},
        {"12ab", true, 12, 2},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* cursor = c.text;
        int64_t n = 99;
        EXPECT_EQ(ReadNumber(cursor, n), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.number);
        }
        EXPECT_EQ(cursor - c.text, c.consumed);
    }
}

TEST(TextReaders, ReadUnsigned32)
{
    const char* cursor = "$FFFFFFFF";
    uint32_t n = 0;
    EXPECT_FALSE(ReadUnsigned32(cursor, n));
    cursor = "4294967295";
    EXPECT_TRUE(ReadUnsigned32(cursor, n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    cursor = "4294967296";
    EXPECT_FALSE(ReadUnsigned32(cursor, n));
    cursor = "-1";
    EXPECT_FALSE(ReadUnsigned32(cursor, n));
}

TEST(TextReaders, ReadListNumber)
{
    const char* text = ", ,0x180, 1";
    const char* cursor = text;
    uint32_t n = 0;
    EXPECT_TRUE(ReadListNumber(cursor, n));
    EXPECT_EQ(n, 0x180u);
    EXPECT_EQ(*cursor, ',');
    EXPECT_TRUE(ReadListNumber(cursor, n));
    EXPECT_EQ(n, 1u);

    cursor = "\t5";
    EXPECT_FALSE(ReadListNumber(cursor, n));
    cursor = " , ";
    EXPECT_FALSE(ReadListNumber(cursor, n));
    int64_t x = 0;
    EXPECT_EQ(ReadNumberAt(nullptr, x), 0);
    EXPECT_EQ(ReadNumberAt("-0x5", x), 2);  // "-0", then the x ends the number
    EXPECT_EQ(x, 0);
}

}  // namespace
