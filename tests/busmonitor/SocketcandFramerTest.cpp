#include "busmonitor/SocketcandFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = SocketcandPiece::Kind;
using Opening = SocketcandFramer::Opening;
using Pieces = std::vector<SocketcandPiece>;

struct Case {
    const char* what;
    std::string bytes;
    size_t cap;
    Opening opening;
    Pieces pieces;
};

// Each case fed whole and then a byte at a time: the pieces are the same.
TEST(SocketcandFramer, ReadsMessagesStrayWordsAndWhatEndsTheReading)
{
    const std::vector<Case> cases{
        {"one message", "< open can0 >", 16, Opening::isText, {{Kind::message, " open can0 "}}},
        {"blanks between", " \t\r\n<a>\n<b>\r\n", 16, Opening::isText, {{Kind::message, "a"}, {Kind::message, "b"}}},
        {"empty message", "<>", 16, Opening::isText, {{Kind::message, ""}}},
        {"unfinished message: nothing yet", "< echo", 16, Opening::isText, {}},
        {"stray words, ended by a blank or a '<'",
         "ab cd<x>",
         16,
         Opening::isText,
         {{Kind::stray, "ab"}, {Kind::stray, "cd"}, {Kind::message, "x"}}},
        {"a '>' outside a message is a stray word",
         "> <x>",
         16,
         Opening::isText,
         {{Kind::stray, ">"}, {Kind::message, "x"}}},
        {"'<' inside a message, as text", "< ec<ho >", 16, Opening::isText, {{Kind::message, " ec<ho "}}},
        {"'<' inside a message, starting anew",
         "< ec< echo >",
         16,
         Opening::startsAnew,
         {{Kind::unended, " ec"}, {Kind::message, " echo "}}},
        {"a message of the cap",
         "<" + std::string(8, 'm') + ">",
         8,
         Opening::isText,
         {{Kind::message, std::string(8, 'm')}}},
        {"a message over the cap", "<" + std::string(9, 'm') + ">", 8, Opening::isText, {{Kind::tooLong, ""}}},
        {"a stray word over the cap", std::string(9, 'w') + " ", 8, Opening::startsAnew, {{Kind::tooLong, ""}}},
        {"a longer cap takes it",
         "<" + std::string(300, 'm') + ">",
         1024,
         Opening::startsAnew,
         {{Kind::message, std::string(300, 'm')}}},
        {"a control byte ends the reading",
         std::string("<a>\x01<b>", 7),
         16,
         Opening::isText,
         {{Kind::message, "a"}, {Kind::notText, ""}}},
        {"a byte over 0x7E ends it", "<a\x80>", 16, Opening::startsAnew, {{Kind::notText, ""}}},
        {"nothing after the end", std::string(10, 'w') + " <a>", 4, Opening::isText, {{Kind::tooLong, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SocketcandFramer whole(c.cap, c.opening);
        Pieces pieces;
        whole.Feed(c.bytes.data(), c.bytes.size(), pieces);
        EXPECT_EQ(pieces.size(), c.pieces.size());
        EXPECT_EQ(pieces, c.pieces);
        const bool ends =
            !c.pieces.empty() && (c.pieces.back().kind == Kind::tooLong || c.pieces.back().kind == Kind::notText);
        EXPECT_EQ(whole.IsBroken(), ends);

        SocketcandFramer bytewise(c.cap, c.opening);
        Pieces split;
        for (char byte : c.bytes)
            bytewise.Feed(&byte, 1, split);
        EXPECT_EQ(split, c.pieces);
    }
}

TEST(SocketcandFramer, TheBlanksAndPrintableBytesAreThoseOfTheProtocol)
{
    for (char c : std::string(" \t\r\n"))
        EXPECT_TRUE(IsSocketcandBlank(c)) << int(c);
    for (char c : std::string("\v\f\x01x<"))
        EXPECT_FALSE(IsSocketcandBlank(c)) << int(c);
    EXPECT_TRUE(IsSocketcandPrintable(' '));
    EXPECT_TRUE(IsSocketcandPrintable('~'));
    EXPECT_FALSE(IsSocketcandPrintable('\x1f'));
    EXPECT_FALSE(IsSocketcandPrintable('\x7f'));
    EXPECT_FALSE(IsSocketcandPrintable('\t'));
    EXPECT_EQ(SocketcandWords(" frame\t180 \r\n 1.5  "), (std::vector<std::string>{"frame", "180", "1.5"}));
    EXPECT_EQ(SocketcandWords(" \t"), std::vector<std::string>{});
}

}  // namespace
