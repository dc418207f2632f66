// Outside text made fit for JSON and a terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "can/SafeText.h"

TEST(SafeText, KeepsPrintableUtf8AndShowsEveryOtherByte)
{
    struct Case {
        std::string text;
        std::string safe;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"45.5", "45.5"},
        {"°C Wärme 温度 \xF0\x9F\x94\xA5", "°C Wärme 温度 \xF0\x9F\x94\xA5"},
        {"\xff\xfe"
         "45",
         "\\xff\\xfe45"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"\x7f", "\\x7f"},
        {"\xc2\x85", "\\xc2\\x85"},  // C1 next line
        {"\xe2\x80\xae"
         "abc",
         "\\xe2\\x80\\xaeabc"},                        // right-to-left override
        {"\xe2\x81\xa6", "\\xe2\\x81\\xa6"},           // left-to-right isolate
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                    // cut short
        {"\xe2\x82"
         "A",
         "\\xe2\\x82A"},                             // a valid character right after
        {"back\\slash \\xff", "back\\slash \\xff"},  // printable: kept as it came
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string safe = SafeText(c.text);
        EXPECT_EQ(safe, c.safe);
        EXPECT_TRUE(IsSafeText(safe));
        EXPECT_TRUE(IsValidUtf8(safe));
        EXPECT_EQ(SafeText(safe), safe) << "made safe twice";
        EXPECT_EQ(IsSafeText(c.text), safe == c.text);
        // What a JSON library throws on before, it takes after.
        EXPECT_NO_THROW((void)nlohmann::json(safe).dump());
    }
}

TEST(SafeText, TellsValidUtf8FromPrintable)
{
    EXPECT_TRUE(
        IsValidUtf8("a\x1b"
                    "b"));
    EXPECT_FALSE(
        IsSafeText("a\x1b"
                   "b"));
    EXPECT_FALSE(IsValidUtf8("\xff"));
    EXPECT_TRUE(IsValidUtf8("Wärme"));
}
