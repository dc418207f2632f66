/*
 * Checks the text side of CanFrame: calendar dates to stamps and back, the trace line, the compact
 * ASCII line in both directions, and copying into a fixed buffer. Day 0 is 1.1.2000, earlier days
 * are negative, and the time counts milliseconds from midnight. Formatters write into buffers that
 * the caller supplies, while ParseAsciiLine fills a CanFrame and returns whether it accepted the
 * line.
 */
#include "can/FrameText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(FrameText, CalendarToTimeStamp)
{
    // For 29.2.2024, 24 * 365 = 8760 days, 6 leap days from 2000 to 2020 and 31 + 28 days give
    // 8825.
    struct Case {
        CalendarTime c;
        int32_t day;
        int32_t ms;
    } cases[] = {
        {{2024, 2, 29, 0, 0, 0, 0}, 8825, 0},      {{1999, 12, 31, 23, 59, 59, 999}, -1, 86399999},
        {{2000, 1, 1, 0, 0, 0, 0}, 0, 0},          {{2000, 3, 1, 12, 0, 0, 5}, 60, 43200005},
        {{2013, 9, 9, 1, 2, 3, 4}, 5000, 3723004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c.year * 10000 + c.c.month * 100 + c.c.day);
        // Starting at 7 shows that a result of 0 was really written.
        int32_t day = 7, ms = 7;
        CalendarToTimeStamp(c.c, day, ms);
        EXPECT_EQ(day, c.day);
        EXPECT_EQ(ms, c.ms);
    }
}

TEST(FrameText, DayToDateInvertsTheStampForEveryDay)
{
    // Every day of 1901..2099 goes to its date and back.
    for (int32_t n = -36159; n <= 36523; ++n) {
        int d = 0, m = 0, y = 0;
        DayToDate(n, d, m, y);
        int32_t back = 0, ms = 0;
        CalendarToTimeStamp({y, m, d, 0, 0, 0, 0}, back, ms);
        ASSERT_EQ(back, n) << d << "." << m << "." << y;
    }
    // The round trip would also pass if both functions shared an error, so two dates are fixed: 31
    // + 28 = 59 is the leap day of 2000.
    int d = 0, m = 0, y = 0;
    DayToDate(59, d, m, y);
    EXPECT_EQ(std::vector<int>({d, m, y}), std::vector<int>({29, 2, 2000}));
    DayToDate(-1, d, m, y);
    EXPECT_EQ(std::vector<int>({d, m, y}), std::vector<int>({31, 12, 1999}));
}

TEST(FrameText, TimeTexts)
{
    char text[64];
    FormatTimeStamp(0, 0, text);
    EXPECT_STREQ(text, "1.1.2000 00:00:00.000");
    FormatTimeStamp(5000, 3723004, text);
    EXPECT_STREQ(text, "9.9.2013 01:02:03.004");
    // 90000000 ms are 25 hours; the hours run on past 24 instead of wrapping.
    FormatTimeOfDay(90000000, text);
    EXPECT_STREQ(text, "25:00:00.000");
}

TEST(FrameText, TraceLine)
{
    CanFrame f;
    f.Clear();
    f.counter = 5;
    f.day = 5000;
    f.timeOfDay = 3723004;
    f.canId = 0x180;
    f.length = 7;
    const uint8_t data[7] = {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45};
    std::memcpy(f.data, data, 7);
    char line[256];
    FormatTraceLine(f, line);
    EXPECT_STREQ(line, "  5  9.9.2013 01:02:03.004       180 00 [7] 31 00 fa 00 0c 00 45     1.....E\n");

    f.Clear();
    f.canId = 0x680;
    // A zero counter and time stamp are left out. The 24 blanks are 8 bytes at 3 columns each, the
    // width of a full data field.
    FormatTraceLine(f, line);
    EXPECT_EQ(std::string(line), "     680 00 [0] " + std::string(24, ' ') + " \n");
}

TEST(FrameText, ParseAsciiLine)
{
    // After the type letter come 3 identifier digits for t and r or 8 for T and R, one length
    // digit, then two digits per byte. t1807310 is refused because it promises 7 bytes and has
    // three digits left.
    struct Case {
        const char* line;
        bool ok;
        uint32_t canId;
        int length;
        std::vector<uint8_t> data;
    } cases[] = {
        {"t18073100FA000C0045", true, 0x180, 7, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45}},
        {"t1234AABBCCDD", true, 0x123, 4, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"t1a02ab1f", true, 0x1A0, 2, {0xAB, 0x1F}},
        {"T1FFFFFFF0", true, 0x1FFFFFFF | id_extended, 0, {}},
        {"r1230", true, 0x123 | id_remote, 0, {}},
        {"R123456780", true, 0x12345678 | id_extended | id_remote, 0, {}},
        {"t1230extra", true, 0x123, 0, {}},
        {"t1807310", false, 0, 0, {}},
        {"t80000", false, 0, 0, {}},
        {"T400000000", false, 0, 0, {}},
        {"t1239", false, 0, 0, {}},
        {"x1230", false, 0, 0, {}},
        {"t12", false, 0, 0, {}},
        {"T1234", false, 0, 0, {}},
        {"t123", false, 0, 0, {}},
        {"", false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CanFrame f;
        EXPECT_EQ(ParseAsciiLine(c.line, f), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(f.canId, c.canId);
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.length), c.data);
    }
}

TEST(FrameText, FormatAsciiLineRoundTrips)
{
    CanFrame f;
    f.Clear();
    f.canId = 0x12345678 | id_extended | id_remote;
    f.length = 2;
    f.data[0] = 1;
    f.data[1] = 2;
    char text[32];
    EXPECT_TRUE(FormatAsciiLine(f, text));
    EXPECT_STREQ(text, "R1234567820102");
    CanFrame back;
    ASSERT_TRUE(ParseAsciiLine(text, back));
    // Comparing the whole record means the parser must also zero what the text does not carry,
    // such as counter and day.
    EXPECT_EQ(std::memcmp(&back, &f, sizeof f), 0);

    f.Clear();
    f.canId = 0x180;
    EXPECT_TRUE(FormatAsciiLine(f, text));
    EXPECT_STREQ(text, "t1800");

    f.canId = 0x1FFFFFFF | id_extended;
    f.length = 8;
    std::memset(f.data, 0xFF, 8);
    EXPECT_TRUE(FormatAsciiLine(f, text));
    // 1 letter + 8 identifier digits + 1 length digit + 16 data digits = 26, the terminator not
    // counted.
    EXPECT_EQ(std::strlen(text), 26u);
}

TEST(FrameText, CopyLine)
{
    char buffer[32];
    std::string forty(40, 'x');
    CopyLine(buffer, forty.c_str());
    // 31 characters plus the terminating zero fill the 32-byte buffer; the rest is cut.
    EXPECT_EQ(std::string(buffer), std::string(31, 'x'));
    CopyLine(buffer, nullptr);
    EXPECT_STREQ(buffer, "");
    CopyLine(buffer, "t123");
    EXPECT_STREQ(buffer, "t123");
}

}  // namespace
