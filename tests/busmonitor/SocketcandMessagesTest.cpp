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

}  // namespace
