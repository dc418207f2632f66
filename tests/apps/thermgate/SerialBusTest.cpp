// thermgate on a serial ASCII CAN adapter: the real program opens a
// pseudo-terminal as its serial device, behind which a virtual adapter
// carries the frames to the virtual controllers.
#include "AdapterFixture.h"
#include "support/VirtualPtyAdapter.h"

namespace {

using ThermgateSerialTest = ThermgateAdapterTest<VirtualPtyAdapter>;

TEST_F(ThermgateSerialTest, StartsUpOnTheAdapterAndServesReadsAndWrites)
{
    ASSERT_TRUE(StartServer({adapter.SlavePath()}));
    EXPECT_NE(server->Output().find("\ndevice: " + adapter.SlavePath() + "\nKennwort: 0x2a0f  Version: 42-15\n"),
              std::string::npos);

    // The adapter's set-up came first, in order, before any frame.
    ExpectSetUpFirst();
    // The identification probe asked 0x601 for its device id.
    EXPECT_EQ(adapter.FrameLines().at(0), "t6807C101FA000B0000");

    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(0x2A0F));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));

    size_t before = adapter.FrameLines().size();
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D0)), PositiveReplyHex());
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00D0);
    ExpectWriteThenReadBack(before, "t68073000FA000500D0", "t68073100FA0005", false);
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00D0));

    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

TEST_F(ThermgateSerialTest, ATraceShowsTheFramesOfTheAdapter)
{
    ASSERT_TRUE(StartServer({adapter.SlavePath(), "trace"}));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    // The controller's answer, as the receive path made it from its line.
    EXPECT_TRUE(server->WaitForOutput("     180 00 [7] d2 00 fa 00 0c 00 45"));
}

}  // namespace
