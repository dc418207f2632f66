// The messages of a monitor port as its client reads them.
#include "busmonitor/SocketcandMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Kind = SocketcandMessage::Kind;

// A message in one short text, for comparing: "frame 180 [7] 6201fa000c0032 @1700000000.123456",
// "error TEXT", "stray WORD", ...
std::string Show(const SocketcandMessage& m)
{
    switch (m.kind) {
        case Kind::hi:
            return "hi";
        case Kind::ok:
            return "ok";
        case Kind::echo:
            return "echo";
        case Kind::error:
            return "error " + m.text;
        case Kind::statistics:
            return "statistics " + m.text;
        case Kind::other:
            return "other " + m.text;
        case Kind::malformed:
            return "malformed " + m.text;
        case Kind::stray:
            return "stray " + m.text;
        case Kind::frame:
            break;
    }
    char text[96];
    const bool extended = (m.frame.canId & id_extended) != 0;
    int at = std::snprintf(text, sizeof text, "%s%s%x [%d] ", m.errorFrame ? "error-frame " : "", extended ? "x" : "",
                           static_cast<unsigned>(m.frame.canId & ~id_extended), static_cast<int>(m.frame.length));
    for (int i = 0; i < m.frame.length; ++i)
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02x", m.frame.data[i]);
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " @%lld.%06d", static_cast<long long>(m.seconds),
                  static_cast<int>(m.microseconds));
    return std::string("frame ") + text;
}

std::vector<std::string> Read(SocketcandMessages& reader, const std::string& bytes)
{
    std::vector<SocketcandMessage> messages;
    reader.Feed(bytes.data(), bytes.size(), messages);
    std::vector<std::string> shown;
    for (const SocketcandMessage& m : messages)
        shown.push_back(Show(m));
    return shown;
}

struct Case {
    const char* bytes;
    std::vector<std::string> expected;
};

TEST(SocketcandMessages, ReadsTheMessagesOfTheServer)
{
    const Case cases[] = {
        {"< hi >", {"hi"}},
        {"< ok >", {"ok"}},
        {"< echo >", {"echo"}},
        {" < frame 180 1700000000.123456 6201FA000C0032 >", {"frame 180 [7] 6201fa000c0032 @1700000000.123456"}},
        // No data, lower-case digits, a 29-bit identifier, an error frame.
        {"< frame 180 1700000000.000000  >", {"frame 180 [0]  @1700000000.000000"}},
        {"< frame 7ff 1.5 0a0b >", {"frame 7ff [2] 0a0b @1.500000"}},
        {"< frame 12345678 1700000000.000001 0102030405060708 >",
         {"frame x12345678 [8] 0102030405060708 @1700000000.000001"}},
        {"< frame 20000004 12.000000 0000080000000000 >", {"frame error-frame 4 [8] 0000080000000000 @12.000000"}},
        // Digits beyond the microsecond are dropped.
        {"< frame 180 10.123456789 62 >", {"frame 180 [1] 62 @10.123456"}},
        {"< error no such bus >", {"error no such bus"}},
        {"< statistics 10 20 30 >", {"statistics 10 20 30"}},
        {"< bcmmode >", {"other bcmmode"}},
        {"<>", {"other "}},
        {"< hi there >", {"other hi there"}},
        // Blanks of every kind between and within messages.
        {"\r\n\t< \tok\r\n>\n\n<hi>", {"ok", "hi"}},
        {"< frame\t180 \t1.000000\r\n62 >", {"frame 180 [1] 62 @1.000000"}},
        // Frames that do not read.
        {"< frame 800 1.000000 62 >", {"malformed frame 800 1.000000 62"}},
        {"< frame 1800 1.000000 62 >", {"malformed frame 1800 1.000000 62"}},
        {"< frame 40000000 1.000000 62 >", {"malformed frame 40000000 1.000000 62"}},
        {"< frame 180 1.000000 623 >", {"malformed frame 180 1.000000 623"}},
        {"< frame 180 1.000000 010203040506070809 >", {"malformed frame 180 1.000000 010203040506070809"}},
        {"< frame 180 1.000000 6g >", {"malformed frame 180 1.000000 6g"}},
        {"< frame 180 1 62 >", {"malformed frame 180 1 62"}},
        {"< frame 180 .5 62 >", {"malformed frame 180 .5 62"}},
        {"< frame 180 1. 62 >", {"malformed frame 180 1. 62"}},
        {"< frame 180 1.0000000000 62 >", {"malformed frame 180 1.0000000000 62"}},
        {"< frame 180 1234567890123.0 62 >", {"malformed frame 180 1234567890123.0 62"}},
        {"< frame 180 >", {"malformed frame 180"}},
        {"< frame 180 1.0 62 63 >", {"malformed frame 180 1.0 62 63"}},
        // Text outside the brackets, a word at a time, and a message cut
        // short by the next one.
        {"hello world< ok >", {"stray hello", "stray world", "ok"}},
        {"> < ok >", {"stray >", "ok"}},
        {"< frame 180 <ok>", {"malformed <frame 180", "ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        SocketcandMessages reader;
        EXPECT_EQ(Read(reader, c.bytes), c.expected);
        EXPECT_FALSE(reader.IsBroken());
        // Still reading.
        EXPECT_EQ(Read(reader, " < echo >"), (std::vector<std::string>{"echo"}));
    }
}

// However the bytes are split, the same messages come, each once complete.
TEST(SocketcandMessages, MessagesSplitAnywhereReadTheSame)
{
    const std::string bytes =
        "< hi >< ok >\r\n < ok > < frame 180 1700000000.123456 6201FA000C0032 > < frame 12345678 1.000000  >"
        " stray < error gone >";
    const std::vector<std::string> expected = {"hi",
                                               "ok",
                                               "ok",
                                               "frame 180 [7] 6201fa000c0032 @1700000000.123456",
                                               "frame x12345678 [0]  @1.000000",
                                               "stray stray",
                                               "error gone"};
    for (size_t piece = 1; piece <= bytes.size(); ++piece) {
        SCOPED_TRACE(piece);
        SocketcandMessages reader;
        std::vector<std::string> got;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const std::vector<std::string> part = Read(reader, bytes.substr(at, piece));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(SocketcandMessages, AByteThatIsNoTextOrAnOverlongMessageEndsTheReading)
{
    const struct {
        std::string bytes;
        std::vector<std::string> before;  // read before the end
        const char* reason;
    } cases[] = {
        {std::string("< ok >< o\0k >", 13), {"ok"}, "not printable text"},
        {"< hi >\x1b[2J< ok >", {"hi"}, "not printable text"},
        {"< ok >\xff", {"ok"}, "not printable text"},
        {"< frame " + std::string(SocketcandMessages::maxMessage, '1') + " >", {}, "longer than 1024 bytes"},
        {std::string(SocketcandMessages::maxMessage + 1, 'x'), {}, "longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SocketcandMessages reader;
        EXPECT_EQ(Read(reader, c.bytes), c.before);
        EXPECT_TRUE(reader.IsBroken());
        EXPECT_NE(reader.BrokenReason().find(c.reason), std::string::npos) << reader.BrokenReason();
        EXPECT_TRUE(Read(reader, "< ok >").empty());
    }
    // A message of the greatest length still reads.
    SocketcandMessages reader;
    const std::string longest = "error " + std::string(SocketcandMessages::maxMessage - 6, 'e');
    EXPECT_EQ(Read(reader, "<" + longest + ">"), (std::vector<std::string>{longest}));
    EXPECT_FALSE(reader.IsBroken());
}

// thermgate's statistics line (without the word), as its bus statistics
// write it.
const char* const statisticsLine =
    "rx=1200 tx=340 errors=2 busload=12.5 requests=170 answered=160 unanswered=10 answer_ms_median=41.0 "
    "answer_ms_p95=95.5 dropped=7 uptime=3600";

TEST(SocketcandStatistics, ReadsEveryCounterOfTheLine)
{
    SocketcandMessages reader;
    std::vector<SocketcandMessage> messages;
    const std::string message = std::string("< statistics ") + statisticsLine + " >";
    reader.Feed(message.data(), message.size(), messages);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].kind, Kind::statistics);
    SocketcandStatistics statistics;
    ASSERT_TRUE(ReadSocketcandStatistics(messages[0].text, statistics));
    EXPECT_EQ(statistics.rx, 1200u);
    EXPECT_EQ(statistics.tx, 340u);
    EXPECT_EQ(statistics.errors, 2u);
    EXPECT_DOUBLE_EQ(statistics.busLoadPercent, 12.5);
    EXPECT_EQ(statistics.requests, 170u);
    EXPECT_EQ(statistics.answered, 160u);
    EXPECT_EQ(statistics.unanswered, 10u);
    EXPECT_DOUBLE_EQ(statistics.answerMsMedian, 41.0);
    EXPECT_DOUBLE_EQ(statistics.answerMsP95, 95.5);
    EXPECT_EQ(statistics.dropped, 7u);
    EXPECT_DOUBLE_EQ(statistics.uptimeSeconds, 3600);
}

TEST(SocketcandStatistics, WhatDoesNotReadIsRefusedAndAKeyOfALaterServerPassedOver)
{
    // The line with one word replaced (or added, when it names no word of
    // the line), and whether it still reads.
    const struct {
        const char* word;
        const char* replacement;
        bool reads;
    } cases[] = {
        {"rx=1200", "rx=18446744073709551615", true},  // the largest count
        {"busload=12.5", "busload=0", true},
        {"uptime=3600", "uptime=3600.25", true},
        {"", "bits=99", true},  // a key this reader does not know
        {"", "mood=fine", true},
        {"rx=1200", "rx=18446744073709551616", false},  // beyond 64 bits
        {"rx=1200", "rx=-1", false},
        {"rx=1200", "rx=1.5", false},  // a counter is whole
        {"rx=1200", "rx=", false},
        {"rx=1200", "rx", false},
        {"rx=1200", "=1200", false},
        {"rx=1200", "", false},  // missing
        {"uptime=3600", "", false},
        {"busload=12.5", "busload=1e2", false},
        {"busload=12.5", "busload=.5", false},
        {"busload=12.5", "busload=5.", false},
        {"busload=12.5", "busload=-3.0", false},
        {"busload=12.5", "busload=nan", false},
        {"", "tx=340", false},  // twice
        {"", "bits=", false},
    };
    for (const auto& c : cases) {
        std::string text = statisticsLine;
        if (*c.word == '\0') {
            text += std::string(" ") + c.replacement;
        } else {
            const size_t at = text.find(c.word);
            ASSERT_NE(at, std::string::npos) << c.word;
            text.replace(at, std::string(c.word).size(), c.replacement);
        }
        SCOPED_TRACE(text);
        SocketcandStatistics statistics;
        statistics.rx = 42;
        EXPECT_EQ(ReadSocketcandStatistics(text, statistics), c.reads);
        // A line that does not read leaves the statistics as they were.
        if (!c.reads) {
            EXPECT_EQ(statistics.rx, 42u);
        }
    }
    SocketcandStatistics statistics;
    EXPECT_TRUE(ReadSocketcandStatistics(statisticsLine + std::string(" rx2=1"), statistics));
    EXPECT_FALSE(ReadSocketcandStatistics("", statistics));
}

}  // namespace
