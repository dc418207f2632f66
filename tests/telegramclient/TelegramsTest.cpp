#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "can/ComfortTelegram.h"
#include "telegramclient/Telegrams.h"

namespace {

ComfortTelegram FromHex(const char* text)
{
    ComfortTelegram telegram{};
    EXPECT_TRUE(TelegramFromHex(text, telegram)) << text;
    return telegram;
}

std::string Hex(const ComfortTelegram& telegram)
{
    char text[25];
    TelegramToHex(telegram, text);
    return text;
}

TEST(ClientTelegrams, ReadAndWriteTelegramsCarryControllerElementAndValue)
{
    ComfortTelegram telegram{};
    ASSERT_TRUE(MakeReadTelegram(0x180, 0x000C, telegram));
    EXPECT_EQ(Hex(telegram), "0d00030100fa000c00000117");
    ASSERT_TRUE(MakeWriteTelegram(0x300, 0x000C, 0x012C, telegram));
    EXPECT_EQ(Hex(telegram), "0d00060000fa000c012c0146");
    EXPECT_EQ(ClassifyRequest(telegram), rq_write_extended);
    ASSERT_TRUE(MakeReadTelegram(0x78F, 0xFFFF, telegram));
    EXPECT_TRUE(ChecksumOk(telegram));

    EXPECT_FALSE(MakeReadTelegram(0x123, 0x000C, telegram));
    EXPECT_FALSE(MakeReadTelegram(0x800, 0x000C, telegram));
    EXPECT_FALSE(MakeReadTelegram(0x180, 0x00FA, telegram));
    EXPECT_FALSE(MakeWriteTelegram(0x1F0, 0x000C, 1, telegram));
}

TEST(ClientTelegrams, OnlyIdsWithBits6To4ClearTravel)
{
    for (uint16_t id : {0x000, 0x00F, 0x180, 0x301, 0x480, 0x500, 0x603, 0x680, 0x78F})
        EXPECT_TRUE(IdTravelsInTelegram(id)) << id;
    for (uint16_t id : {0x010, 0x020, 0x040, 0x123, 0x1F0, 0x7FF, 0x800, 0xFFFF})
        EXPECT_FALSE(IdTravelsInTelegram(id)) << id;
}

struct ReplyCase {
    const char* hex;
    ReplyKind kind;
    uint16_t value;
};

void PrintTo(const ReplyCase& c, std::ostream* out)
{
    *out << c.hex;
}

class ReplyClassification : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyClassification, TellsWhatTheReplyIs)
{
    const ReplyCase& c = GetParam();
    uint16_t value = 0xDEAD;
    EXPECT_EQ(ClassifyReply(FromHex(c.hex), value), c.kind);
    if (c.kind == ReplyKind::value || c.kind == ReplyKind::answer) {
        EXPECT_EQ(value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyClassification,
                         ::testing::Values(ReplyCase{"55555555555555555555 0352", ReplyKind::positive, 0},
                                           ReplyCase{"aaaaaaaaaaaaaaaaaaaa 06a4", ReplyKind::negative, 0},
                                           ReplyCase{"5555555555555555 1a04 02c6", ReplyKind::value, 0x1A04},
                                           ReplyCase{"03000d0200fa0001004501 52", ReplyKind::answer, 0x0045},
                                           ReplyCase{"03000d02000c1234000000 64", ReplyKind::answer, 0x1234},
                                           ReplyCase{"03000d0200fa0001004501 53", ReplyKind::malformed, 0},
                                           ReplyCase{"aaaaaaaaaaaaaaaaaaaa 06a5", ReplyKind::malformed, 0},
                                           ReplyCase{"0d00030100fa000c000001 17", ReplyKind::malformed, 0}));

TEST(ClientTelegrams, AnAnswerFitsOnlyItsRequest)
{
    ComfortTelegram request{};
    ASSERT_TRUE(MakeReadTelegram(0x180, 0x0001, request));
    const ComfortTelegram answer = FromHex("03000d0200fa000100450152");
    EXPECT_TRUE(AnswerFits(answer, request));
    ComfortTelegram other{};
    ASSERT_TRUE(MakeReadTelegram(0x180, 0x0002, other));
    EXPECT_FALSE(AnswerFits(answer, other));
    ASSERT_TRUE(MakeReadTelegram(0x301, 0x0001, other));
    EXPECT_FALSE(AnswerFits(answer, other));
}

}  // namespace
