#include "can/CandumpText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReadCase {
    const char* line;
    uint32_t canId;  // with id_extended / id_remote
    std::vector<uint8_t> data;
    int length;  // differs from data.size() for a remote request only
    bool hasTime;
    int64_t seconds;
    int32_t microseconds;
    const char* interfaceName;
    bool errorFrame;
};

TEST(CandumpText, EveryFormReadsTheSameFrame)
{
    const std::vector<uint8_t> aussentemp = {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32};
    const ReadCase cases[] = {
        // candump -l: the answer of 0x180 to 0x301 for AUSSENTEMP 5.0
        {"(1700000000.123456) can0 180#6201FA000C0032", 0x180, aussentemp, 7, true, 1700000000, 123456, "can0", false},
        {"(1700000000.123456) can0 180#6201FA000C0032\r\n", 0x180, aussentemp, 7, true, 1700000000, 123456, "can0",
         false},
        // candump -x adds the direction
        {"(1700000000.123456) can0 180#6201FA000C0032 R", 0x180, aussentemp, 7, true, 1700000000, 123456, "can0",
         false},
        {"(1700000000.123456) can0 180#6201FA000C0032 T", 0x180, aussentemp, 7, true, 1700000000, 123456, "can0",
         false},
        // cansend's dots between bytes, lower case
        {"(1.5) vcan1 180#62.01.fa.00.0c.00.32", 0x180, aussentemp, 7, true, 1, 500000, "vcan1", false},
        // screen, no time
        {"  can0  180   [7]  62 01 FA 00 0C 00 32", 0x180, aussentemp, 7, false, 0, 0, "can0", false},
        // screen with -ta, -td, -tz
        {" (1700000000.123456)  can0  180   [7]  62 01 FA 00 0C 00 32", 0x180, aussentemp, 7, true, 1700000000, 123456,
         "can0", false},
        {" (000.000123)  can0  180   [7]  62 01 FA 00 0C 00 32", 0x180, aussentemp, 7, true, 0, 123, "can0", false},
        // -a's ASCII column
        {"  can0  180   [7]  62 01 FA 00 0C 00 32   'b.....2'", 0x180, aussentemp, 7, false, 0, 0, "can0", false},
        // no data
        {"(1700000000.000000) can0 180#", 0x180, {}, 0, true, 1700000000, 0, "can0", false},
        {"  can0  180   [0]", 0x180, {}, 0, false, 0, 0, "can0", false},
        // remote requests
        {"(1700000000.000001) can0 180#R", 0x180 | id_remote, {}, 0, true, 1700000000, 1, "can0", false},
        {"(1700000000.000001) can0 180#R3", 0x180 | id_remote, {}, 3, true, 1700000000, 1, "can0", false},
        {"  can0  180   [3]  remote request", 0x180 | id_remote, {}, 3, false, 0, 0, "can0", false},
        // 29-bit identifiers
        {"(2.000001) can0 12345678#01", 0x12345678 | id_extended, {0x01}, 1, true, 2, 1, "can0", false},
        {"  can0  1FFFFFFF   [1]  01", 0x1FFFFFFF | id_extended, {0x01}, 1, false, 0, 0, "can0", false},
        // error frames: the class in the identifier, details in the data
        {"(3.000000) can0 20000004#0004000000000000",
         0x004,
         {0x00, 0x04, 0, 0, 0, 0, 0, 0},
         8,
         true,
         3,
         0,
         "can0",
         true},
        {"  can0  20000040   [8]  00 00 00 00 00 00 00 00   ERRORFRAME\tbus-off",
         0x040,
         {0, 0, 0, 0, 0, 0, 0, 0},
         8,
         false,
         0,
         0,
         "can0",
         true},
        // more than 6 digits of a second are cut, fewer are filled
        {"(10.1234567) can0 180#", 0x180, {}, 0, true, 10, 123456, "can0", false},
        {"(10.12) can0 180#", 0x180, {}, 0, true, 10, 120000, "can0", false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.line);
        CandumpRecord record;
        ASSERT_EQ(ReadCandumpLine(c.line, record), CandumpLineKind::frame);
        EXPECT_EQ(record.frame.canId, c.canId);
        EXPECT_EQ(record.frame.length, c.length);
        for (size_t i = 0; i < c.data.size(); ++i)
            EXPECT_EQ(record.frame.data[i], c.data[i]) << "byte " << i;
        EXPECT_EQ(record.hasTime, c.hasTime);
        EXPECT_EQ(record.seconds, c.seconds);
        EXPECT_EQ(record.microseconds, c.microseconds);
        EXPECT_EQ(record.interfaceName, c.interfaceName);
        EXPECT_EQ(record.errorFrame, c.errorFrame);
    }
}

TEST(CandumpText, LinesThatFitNoFormAreUnreadableAndBlankLinesAreNeither)
{
    for (const char* line : {"", "   ", "\r\n", "\t \r"}) {
        CandumpRecord record;
        EXPECT_EQ(ReadCandumpLine(line, record), CandumpLineKind::blank) << '"' << line << '"';
    }
    const char* unreadable[] = {
        "hello",
        "can0",
        "(1700000000.123456) can0",
        "(1700000000.123456)can0 180#00",  // no space after the time
        "(1700000000) can0 180#00",        // no fraction
        "(.5) can0 180#00",                // no seconds
        "(1700000000.5 can0 180#00",       // no closing parenthesis
        "(1234567890123.5) can0 180#00",   // 13 digits of seconds
        "can0 800#00",                     // above 7FF in 3 digits
        "can0 0180#00",                    // 4 digits
        "can0 18#00",                      // 2 digits
        "can0 123456789#00",               // 9 digits
        "can0 180#0",                      // half a byte
        "can0 180#001122334455667788",     // 9 bytes
        "can0 180#00.",                    // a dot with no byte after it
        "can0 180#R9",                     // remote request longer than 8
        "can0 180#R12",
        "can0 180#00 X",                               // a direction that is none
        "can0 180##100",                               // CAN FD
        "can0 20000004#R",                             // an error frame is no request
        "  can0  180   [7]  62 01 FA 00 0C 00",        // a byte short
        "  can0  180   [7]  62 01 FA 00 0C 00 32 33",  // a byte over
        "  can0  180   [9]  00 00 00 00 00 00 00 00 00",
        "  can0  180   [12]  00",                 // CAN FD length
        "  can0  180   7  62 01 FA 00 0C 00 32",  // no brackets
        "  can0  180   [1]  0G",
        "  can0  180   [1]  01   ERRORFRAME",  // only an error frame has an explanation
        "  can0  180   [0]  remote",
        "(2023-11-14 22:13:20.123456)  can0  180   [0]",  // -tA's date: not read
        "ca\rn0 180#00",                                  // no interface has a control character
    };
    for (const char* line : unreadable) {
        CandumpRecord record;
        record.interfaceName = "untouched";
        EXPECT_EQ(ReadCandumpLine(line, record), CandumpLineKind::unreadable) << line;
        EXPECT_EQ(record.interfaceName, "untouched") << line;
    }
}

TEST(CandumpText, TheLogLineReadsBackAsTheSameRecord)
{
    const char* lines[] = {
        "(1700000000.123456) can0 180#6201FA000C0032",
        "(0.000001) vcan0 7FF#",
        "(5.000000) can0 301#R",
        "(5.000000) can0 301#R8",
        "(6.100000) can0 1ABCDEF0#0102030405060708",
        "(7.000000) can0 20000004#0004000000000000",
        "can1 180#00",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        CandumpRecord record;
        ASSERT_EQ(ReadCandumpLine(line, record), CandumpLineKind::frame);
        EXPECT_EQ(CandumpLogLine(record), line);
    }
}

}  // namespace
