#include "can/IdTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IdTexts, LowerCaseHexWithAndWithoutThePrefix)
{
    struct Case {
        std::string (*text)(uint16_t);
        const char* name;
        uint16_t number;
        const char* expected;
    } cases[] = {
        {IdHex, "IdHex", 0x000, "000"},
        {IdHex, "IdHex", 0x180, "180"},
        {IdHex, "IdHex", 0x7FF, "7ff"},
        {IdHex, "IdHex", 0x1000, "1000"},  // no digit is cut off
        {IndexHex, "IndexHex", 0x0000, "0000"},
        {IndexHex, "IndexHex", 0x000C, "000c"},
        {IndexHex, "IndexHex", 0xFDC0, "fdc0"},
        {IdText, "IdText", 0x000, "0x000"},
        {IdText, "IdText", 0x301, "0x301"},
        {IdText, "IdText", 0xFFFF, "0xffff"},
        {IndexText, "IndexText", 0x0001, "0x0001"},
        {IndexText, "IndexText", 0xFFFF, "0xffff"},
        {RawText, "RawText", 0x0000, "0x0000"},
        {RawText, "RawText", 0x8000, "0x8000"},
        {RawText, "RawText", 0xABCD, "0xabcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.number));
        EXPECT_EQ(c.text(c.number), c.expected);
    }
}

}  // namespace
