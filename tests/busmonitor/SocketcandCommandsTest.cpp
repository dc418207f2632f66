#include "busmonitor/SocketcandCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = SocketcandAction::Kind;

SocketcandAction Reply(const std::string& text)
{
    return {Kind::reply, text};
}

std::vector<SocketcandAction> Read(SocketcandCommands& commands, const std::string& bytes)
{
    std::vector<SocketcandAction> actions;
    commands.Feed(bytes.data(), bytes.size(), actions);
    return actions;
}

// What python-can's socketcand client sends, and what it must get back.
TEST(SocketcandCommands, TheHandshakeOfAClientStartsTheFrames)
{
    SocketcandCommands commands;
    EXPECT_FALSE(commands.IsRaw());
    EXPECT_EQ(Read(commands, "< open can0 >"), std::vector<SocketcandAction>{Reply("< ok >")});
    EXPECT_FALSE(commands.IsRaw());
    EXPECT_EQ(Read(commands, "< rawmode >"), (std::vector<SocketcandAction>{Reply("< ok >"), {Kind::startFrames, ""}}));
    EXPECT_TRUE(commands.IsRaw());
    EXPECT_EQ(Read(commands, "< echo >"), std::vector<SocketcandAction>{Reply("< echo >")});
    EXPECT_EQ(Read(commands, "< statistics >"), (std::vector<SocketcandAction>{{Kind::statistics, ""}}));
}

TEST(SocketcandCommands, MessagesSplitAnywhereAndBlanksBetweenThemAreIgnored)
{
    SocketcandCommands commands;
    std::vector<SocketcandAction> actions;
    const std::string bytes = "\r\n \t<  open\tbus  >\n< raw";
    for (char c : bytes)
        commands.Feed(&c, 1, actions);
    EXPECT_EQ(actions, std::vector<SocketcandAction>{Reply("< ok >")});
    actions.clear();
    commands.Feed("mode >< echo >", 14, actions);
    EXPECT_EQ(actions, (std::vector<SocketcandAction>{Reply("< ok >"), {Kind::startFrames, ""}, Reply("< echo >")}));
}

// Mistakes are answered and the connection stays.
TEST(SocketcandCommands, MistakesAreAnsweredWithAnError)
{
    struct Case {
        const char* before;  // sent first, answers not looked at
        const char* bytes;
        std::vector<SocketcandAction> expected;
    } cases[] = {
        {"", "< rawmode >", {Reply("< error open a bus first >")}},
        {"< open can0 >", "< open can1 >", {Reply("< error the bus is open already >")}},
        {"< open can0 >< rawmode >", "< rawmode >", {Reply("< error raw mode is on already >")}},
        {"< open can0 >< rawmode >", "< open can0 >", {Reply("< error the bus is open already >")}},
        {"", "< open >", {Reply("< error open takes one bus name >")}},
        {"", "< open a b >", {Reply("< error open takes one bus name >")}},
        {"", "< send 180 7 62 01 FA 00 0C 00 32 >", {Reply("< error sending is not supported >")}},
        {"< open can0 >< rawmode >", "< send 180 0 >", {Reply("< error sending is not supported >")}},
        {"", "< bcmmode >", {Reply("< error unknown command bcmmode >")}},
        {"", "<>", {Reply("< error empty command >")}},
        {"", "< echo now >", {Reply("< error echo takes nothing after it >")}},
        {"", "hello\n", {Reply("< error a command goes between < and > >")}},
        {"", "hello< echo >", {Reply("< error a command goes between < and > >"), Reply("< echo >")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        SocketcandCommands commands;
        Read(commands, c.before);
        EXPECT_EQ(Read(commands, c.bytes), c.expected);
        EXPECT_FALSE(commands.IsClosed());
        // Still answering.
        EXPECT_EQ(Read(commands, "< echo >"), std::vector<SocketcandAction>{Reply("< echo >")});
    }
}

TEST(SocketcandCommands, LongMessagesAndBinaryBytesEndTheConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"257 bytes in brackets", "< " + std::string(255, 'x') + " >", "sent a command longer than 256 bytes"},
        {"257 bytes of stray text", std::string(257, 'x'), "sent a command longer than 256 bytes"},
        {"a zero byte", std::string("< echo ") + '\0' + " >", "sent a byte that is not printable text"},
        {"a byte above 0x7E", "< echo \x80 >", "sent a byte that is not printable text"},
        {"a TLS hello", "\x16\x03\x01\x02\x00", "sent a byte that is not printable text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketcandCommands commands;
        std::vector<SocketcandAction> actions = Read(commands, "< echo >" + c.bytes + "< echo >");
        ASSERT_EQ(actions.size(), 2u);
        EXPECT_EQ(actions[0], Reply("< echo >"));
        EXPECT_EQ(actions[1], (SocketcandAction{Kind::close, c.why}));
        EXPECT_TRUE(commands.IsClosed());
        EXPECT_TRUE(Read(commands, "< echo >").empty());
    }
    // 256 bytes is still a command.
    SocketcandCommands commands;
    EXPECT_EQ(Read(commands, "<" + std::string(250, ' ') + "echo  >"),
              std::vector<SocketcandAction>{Reply("< echo >")});
}

}  // namespace
