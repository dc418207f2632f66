// The bus path of thermgate on both ASCII CAN adapters (network and serial):
// write forms, binary framing, requests that make no frame, and a stop
// signal in the middle of a write.
#include <signal.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "AdapterFixture.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualTcpAdapter.h"

namespace {

// The device text that makes thermgate open the adapter.
std::string DeviceText(const VirtualTcpAdapter& adapter)
{
    return adapter.Address();
}

std::string DeviceText(const VirtualPtyAdapter& adapter)
{
    return adapter.SlavePath();
}

template <class Adapter>
class ThermgateBusPathTest : public ThermgateAdapterTest<Adapter> {
protected:
    // thermgate on this test's adapter, followed by the options.
    [[nodiscard]] testing::AssertionResult StartOnAdapter(std::vector<std::string> options = {})
    {
        std::vector<std::string> args{DeviceText(this->adapter)};
        args.insert(args.end(), options.begin(), options.end());
        return this->StartServer(args);
    }

    size_t FrameCount() { return this->adapter.FrameLines().size(); }
};

struct AdapterNames {
    template <class Adapter>
    static std::string GetName(int)
    {
        return std::is_same<Adapter, VirtualTcpAdapter>::value ? "Network" : "Serial";
    }
};

using Adapters = testing::Types<VirtualTcpAdapter, VirtualPtyAdapter>;
TYPED_TEST_SUITE(ThermgateBusPathTest, Adapters, AdapterNames);

// A write with the element index in byte 5 and the value in bytes 6-7 of the
// telegram (an index below 0xFF): the frame keeps that form on the bus and the
// read-back asks for the same short index.
TYPED_TEST(ThermgateBusPathTest, ShortFormWritesAreWrittenAndReadBack)
{
    struct Case {
        const char* what;
        std::string request;                  // hex text
        std::string writeLine;                // on the bus
        std::string readBackStart;            // type read, receiver, short index
        std::optional<uint16_t> answerValue;  // what the controller reports back
        uint16_t stored;                      // then held by the controller
        bool confirmed;
    };
    const Case cases[] = {
        {"value taken and reported back", WithChecksum("0d000300000c00500000"), "t680730000C00500000", "t680731000C",
         std::nullopt, 0x0050, true},
        {"read-back shows another value", WithChecksum("0d000300000c00600000"), "t680730000C00600000", "t680731000C",
         0x0001, 0x0060, false},
    };
    ASSERT_TRUE(this->StartOnAdapter());
    auto client = this->Connect();
    size_t notes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        this->bus.SetAnswerValue(0x180, c.answerValue);
        size_t before = this->FrameCount();
        EXPECT_EQ(client->Request(c.request), c.confirmed ? PositiveReplyHex() : NegativeReplyHex());
        EXPECT_EQ(this->bus.Element(0x180, 0x000C), c.stored);
        // One read-back: an answer ends it, whatever value it reports.
        this->ExpectWriteThenReadBack(before, c.writeLine, c.readBackStart, false);
        ++notes;
        EXPECT_TRUE(this->server->WaitForOutputCount("set param (", notes));
        EXPECT_TRUE(this->server->WaitForOutput(c.confirmed ? "set param (true)> " : "set param (false)> "));
    }
    this->bus.SetAnswerValue(0x180, std::nullopt);
    // The written value is what a read now gets.
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0060));
}

// Raw 12-byte telegrams both ways, served on the bus.
TYPED_TEST(ThermgateBusPathTest, BinaryFramingIsServedOnTheBus)
{
    ASSERT_TRUE(this->StartOnAdapter({"binary_protocol"}));
    auto client = this->Connect();
    auto exchange = [&client](const std::string& hex) {
        std::string reply;
        if (!client->Send(HexToBytes(hex)) || !client->ReadBytes(12, reply))
            return std::string("no reply");
        return BytesToHex(reply);
    };
    EXPECT_EQ(exchange(IdentificationQueryHex()), ValueReplyHex(0x2A0F));

    size_t before = this->FrameCount();
    EXPECT_EQ(exchange(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    std::vector<std::string> frames = this->adapter.FrameLines();
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames[before], "t68073100FA000C0000");

    EXPECT_EQ(exchange(RequestHex(0x180, 0, 0x0005, 0x00D0)), PositiveReplyHex());
    EXPECT_EQ(this->bus.Element(0x180, 0x0005), 0x00D0);
    EXPECT_EQ(exchange(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00D0));
    // Only what the client asked went out: read, write, read-back, read.
    EXPECT_EQ(this->FrameCount(), before + 4);
}

// A text request that makes no CAN frame gets the negative reply without
// going on the bus, and the session goes on. (In binary framing a wrong
// checksum already ends the session at reception.)
TYPED_TEST(ThermgateBusPathTest, RequestsThatMakeNoFrameGetTheNegativeReplyAndTheSessionGoesOn)
{
    struct Case {
        const char* what;
        std::string request;
    };
    std::string badChecksum = RequestHex(0x180, 1, 0x000C);
    badChecksum[23] = badChecksum[23] == '0' ? '1' : '0';
    const Case cases[] = {
        {"wrong checksum", badChecksum},
        {"byte 0 above 15 (no CAN id)", WithChecksum("1d000301"
                                                     "00fa000c0000")},
    };
    ASSERT_TRUE(this->StartOnAdapter({"trace"}));
    auto client = this->Connect();
    size_t notes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = this->FrameCount();
        EXPECT_EQ(client->Request(c.request), NegativeReplyHex());
        ++notes;
        EXPECT_TRUE(this->server->WaitForOutputCount("- cannot convert to can frame\n", notes));
        EXPECT_EQ(this->FrameCount(), before);
        // The same connection is served on.
        EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
        EXPECT_EQ(this->FrameCount(), before + 1);
    }
}

// SIGTERM while a write waits for its read-back: the program ends in order
// without sending the read-back tries that remain.
TYPED_TEST(ThermgateBusPathTest, StopSignalDuringAWriteEndsWithoutTheRemainingReadBackTries)
{
    ASSERT_TRUE(this->StartOnAdapter());
    auto client = this->Connect();
    // The controller never answers, so the read-back would be tried three times.
    this->bus.SetSilent(0x180, true);
    size_t before = this->FrameCount();
    ASSERT_TRUE(client->Send(RequestHex(0x180, 0, 0x0005, 0x00D0) + "\n"));
    // The write and the first read-back are on the bus.
    ASSERT_TRUE(WaitUntil([&] { return this->FrameCount() >= before + 2; }, ProgramUnderTest::defaultTimeoutMs));
    ASSERT_TRUE(this->server->SendSignal(SIGTERM));
    EXPECT_EQ(this->server->WaitForExit(), 0);
    EXPECT_TRUE(this->server->WaitForOutput("\nbye-bye\n"));

    SCOPED_TRACE("the frames since the write: no read-back try may follow the stop signal");
    this->ExpectWriteThenReadBack(before, "t68073000FA000500D0", "t68073100FA0005", false);
}

}  // namespace
