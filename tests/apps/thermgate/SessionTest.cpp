// Client sessions of thermgate in simulation: text and binary framing,
// identification, reads, writes, refused requests.
#include <cctype>

#include "ThermgateFixture.h"
#include "can/ComfortTelegram.h"
#include "scan/SimulatedDevice.h"

namespace {

// An element of the built-in table with a usable value, read in this process.
uint16_t BuiltInValue(uint16_t id, uint16_t index)
{
    const std::shared_ptr<ScanTable> table = ScanTable::BuiltIn();
    uint16_t value = 0;
    EXPECT_TRUE(table && SimulatedRead(*table, id, index, value));
    EXPECT_NE(value, 0x8000);
    return value;
}
}  // namespace

TEST_F(ThermgateTest, TextReplyIs24LowerCaseDigitsAndOneLf)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    ASSERT_TRUE(client->Send(IdentificationQueryHex() + "\n"));
    std::string reply;
    ASSERT_TRUE(client->ReadBytes(25, reply));
    EXPECT_EQ(reply, ValueReplyHex(BuiltInIdentification()) + "\n");
    for (char c : reply.substr(0, 24))
        EXPECT_TRUE(isdigit(c) || (c >= 'a' && c <= 'f')) << reply;
    // Nothing else follows: the next bytes are the next reply.
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
}

TEST_F(ThermgateTest, ReadsWritesAndRefusedRequests)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    const uint16_t value = BuiltInValue(0x180, 0x000c);

    // The example line of 35 characters (blanks between the pairs).
    EXPECT_EQ(client->Request("0d 00 03 01 00 fa 00 0c 00 00 01 17"), AnswerHex(0x180, 0x000c, value));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, value));

    // A write is confirmed and a later read shows the new value.
    const uint16_t written = static_cast<uint16_t>(value + 7);
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x000c, written)), PositiveReplyHex());
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000c)), AnswerHex(0x180, 0x000c, written));

    struct Refused {
        const char* what;
        std::string line;
    };
    const Refused refused[] = {
        {"telegram type 2 (an answer)", RequestHex(0x180, 2, 0x000c)},
        {"telegram type 3", RequestHex(0x180, 3, 0x000c)},
        {"extended write to receiver group 0", RequestHex(0x000, 0, 0x000c, 1)},
        {"wrong checksum", RequestHex(0x180, 1, 0x000c).substr(0, 22) + "00"},
        {"write to an element without row", RequestHex(0x180, 0, 0x7777, 1)},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(client->Request(r.line), NegativeReplyHex());
    }
    // After all refusals the connection still serves.
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
}

TEST_F(ThermgateTest, ElevenBytePairsCloseWithoutReply)
{
    ASSERT_TRUE(StartServer({"simulation", "trace"}));
    auto client = Connect();
    const std::string shortLine = RequestHex(0x180, 1, 0x000c).substr(0, 22);
    ASSERT_TRUE(client->Send(shortLine + "\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Pending(), "");
    EXPECT_TRUE(server->WaitForOutput("recv: " + shortLine + "\n- invalid Comfort format\n")) << server->Output();
}

TEST_F(ThermgateTest, TraceShowsLinesThatAreRefused)
{
    ASSERT_TRUE(StartServer({"simulation", "trace"}));
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"36 characters without LF", std::string(36, '0'), "no LF " + std::string(36, '0') + "\n"},
        {"line broken off", "0d00", "broken 0d00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = Connect();
        ASSERT_TRUE(client->Send(c.bytes));
        EXPECT_TRUE(client->WaitForClose());
        EXPECT_EQ(client->Pending(), "");
        EXPECT_TRUE(server->WaitForOutput(c.message)) << server->Output();
    }
}

TEST_F(ThermgateTest, BinaryFramingExchangesTwelveBytes)
{
    ASSERT_TRUE(StartServer({"simulation", "binary_protocol"}));
    const uint16_t value = BuiltInValue(0x180, 0x000c);
    auto client = Connect();
    std::string reply;
    ASSERT_TRUE(client->Send(HexToBytes(IdentificationQueryHex())));
    ASSERT_TRUE(client->ReadBytes(12, reply));
    EXPECT_EQ(BytesToHex(reply), ValueReplyHex(BuiltInIdentification()));
    ASSERT_TRUE(client->Send(HexToBytes(RequestHex(0x180, 1, 0x000c))));
    ASSERT_TRUE(client->ReadBytes(12, reply));
    EXPECT_EQ(BytesToHex(reply), AnswerHex(0x180, 0x000c, value));
    // A text line is no binary telegram: its first byte is not 0x0D.
    ASSERT_TRUE(client->Send(IdentificationQueryHex() + "\n"));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Pending(), "");
}

TEST_F(ThermgateTest, BinaryTelegramWithWrongChecksumEndsTheSession)
{
    ASSERT_TRUE(StartServer({"simulation", "binary_protocol", "trace"}));
    auto client = Connect();
    std::string bad = HexToBytes(RequestHex(0x180, 1, 0x000c));
    bad[11] = static_cast<char>(bad[11] ^ 0x01);
    ASSERT_TRUE(client->Send(bad));
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_EQ(client->Pending(), "");
    EXPECT_TRUE(server->WaitForOutput("recv: checksum error\n")) << server->Output();
}

TEST_F(ThermgateTest, ClientsAreServedAtTheSameTime)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    const std::string identification = ValueReplyHex(BuiltInIdentification());
    auto first = Connect();
    ASSERT_EQ(first->Request(IdentificationQueryHex()), identification);

    // The first session still runs; the second client is served beside it.
    auto second = Connect();
    EXPECT_EQ(second->Request(IdentificationQueryHex()), identification);
    // And the first keeps its session: served one after the other, it would
    // have had to end before the second got its reply.
    const std::string outside = AnswerHex(0x180, 0x000c, 0x0002);  // the built-in table's value
    EXPECT_EQ(first->Request(RequestHex(0x180, 1, 0x000c)), outside);
    EXPECT_EQ(second->Request(RequestHex(0x180, 1, 0x000c)), outside);
    EXPECT_FALSE(first->PeerClosed());
}
