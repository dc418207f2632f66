// thermgate on a network ASCII CAN adapter: the real program connects to a
// virtual adapter on 127.0.0.1, which carries the frames to the virtual
// controllers.
#include <chrono>
#include <thread>

#include "AdapterFixture.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using ThermgateBusTest = ThermgateAdapterTest<VirtualTcpAdapter>;

TEST_F(ThermgateBusTest, StartsUpWithTheSetUpAndTheIdentification)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    EXPECT_NE(server->Output().find("\ndevice: 127.0.0.1\nKennwort: 0x2a0f  Version: 42-15\n"), std::string::npos);
    // The set-up, in order, before any frame; then the probe of 0x601.
    ExpectSetUpFirst();
    std::vector<std::string> lines = adapter.Lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6], "t6807C101FA000B0000");

    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(0x2A0F));
    server->SendSignal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
}

TEST_F(ThermgateBusTest, IdentifiesTheThirdControllerAfterTwoSilentRows)
{
    bus.Remove(0x601);
    bus.Add(0x480, {{0x000B, 0x1203}});
    ASSERT_TRUE(StartServer({adapter.Address()}));
    EXPECT_NE(server->Output().find("Kennwort: 0x1203"), std::string::npos);
    // Each silent row was tried three times.
    std::vector<std::string> frames = adapter.FrameLines();
    ASSERT_EQ(frames.size(), 7u);
    EXPECT_EQ(frames[0], "t6807C101FA000B0000");
    EXPECT_EQ(frames[3], "t68076101FA000B0000");
    EXPECT_EQ(frames[6], "t68079100FA000B0000");
}

TEST_F(ThermgateBusTest, ForwardsReadsAndConfirmsWrites)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    // An element the controller does not have: its "not available" answer.
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0077)), AnswerHex(0x180, 0x0077, 0x8000));

    size_t before = adapter.FrameLines().size();
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D0)), PositiveReplyHex());
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00D0);
    ExpectWriteThenReadBack(before, "t68073000FA000500D0", "t68073100FA000500D0", true);
    EXPECT_TRUE(server->WaitForOutput("set param (true)> "));
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x0005)), AnswerHex(0x180, 0x0005, 0x00D0));
}

TEST_F(ThermgateBusTest, UnansweredRequestsGetTheNegativeReply)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    // No controller 0x301: one try of 50 polls.
    size_t before = adapter.FrameLines().size();
    EXPECT_EQ(client->Request(RequestHex(0x301, 1, 0x000C)), NegativeReplyHex());
    EXPECT_EQ(adapter.FrameLines().size(), before + 1);

    // A write whose read-back shows another value.
    bus.SetAnswerValue(0x180, 0x0001);
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D0)), NegativeReplyHex());
    EXPECT_TRUE(server->WaitForOutput("set param (false)> "));
    bus.SetAnswerValue(0x180, std::nullopt);

    // A write nobody reads back.
    bus.SetSilent(0x180, true);
    EXPECT_EQ(client->Request(RequestHex(0x180, 0, 0x0005, 0x00D1)), NegativeReplyHex());
    EXPECT_TRUE(server->WaitForOutputCount("set param (false)> ", 2));
}

TEST_F(ThermgateBusTest, RequestsThatAreNotForTheBusGetNotes)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    size_t before = adapter.FrameLines().size();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C, 0, 0x681)), NegativeReplyHex());
    EXPECT_TRUE(server->WaitForOutput("wrong id> "));
    EXPECT_EQ(client->Request(RequestHex(0x180, 2, 0x000C)), NegativeReplyHex());
    EXPECT_TRUE(server->WaitForOutput("no answer> "));
    EXPECT_EQ(adapter.FrameLines().size(), before);
}

TEST_F(ThermgateBusTest, NoiseAndUnrelatedTrafficDoNotDisturbAnswers)
{
    adapter.SetNoise("\x01\x7fxx");
    bus.SetExtraFrames(0x180, {VirtualControllers::MakeAnswer(0x180, 0x680, 0x000D, 0x0999),
                               VirtualControllers::MakeFrame(0x301, {0x12, 0x34})});
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
}

TEST_F(ThermgateBusTest, DeviceTextThatSelectsNoDriver)
{
    // Digit-first but no address: no driver kind, no name lookup.
    EXPECT_EQ(RunToEnd({"999.1.1.1"}), 255);
    EXPECT_NE(server->Output().find("can () not opened\n"), std::string::npos);
}

TEST_F(ThermgateBusTest, AdapterThatRefusesTheConnection)
{
    adapter.Refuse(true);
    EXPECT_EQ(RunToEnd({adapter.Address()}), 255);
    EXPECT_NE(server->Output().find("connect error"), std::string::npos);
    EXPECT_NE(server->Output().find("can (127.0.0.1) not opened\n"), std::string::npos);
}

TEST_F(ThermgateBusTest, LostAdapterRecoversWhileTheClientStaysServed)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    ASSERT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));

    size_t dropAt = server->OutputSize();
    adapter.Drop();
    ASSERT_TRUE(server->WaitForOutput("adapter connection lost\n", ProgramUnderTest::defaultTimeoutMs, dropAt));
    // Meanwhile every request gets the negative reply at once, and the
    // session goes on as long as the client keeps asking.
    bool restored = false;
    bool sawNegative = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!restored && std::chrono::steady_clock::now() < deadline) {
        std::string reply = client->Request(RequestHex(0x180, 1, 0x000C));
        ASSERT_FALSE(reply.empty()) << "the session ended";
        sawNegative = sawNegative || reply == NegativeReplyHex();
        restored = server->Output().find("adapter connection restored\n") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(restored);
    EXPECT_TRUE(sawNegative);
    std::string sinceDrop = server->Output().substr(dropAt);
    EXPECT_EQ(server->CountOf("adapter connection lost\n"), 1u);
    // No flood of read errors while the adapter was away.
    EXPECT_EQ(sinceDrop.find("ReadBuffer error"), std::string::npos) << sinceDrop;
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    // Counted only now: the restored line comes once the set-up is sent,
    // and the adapter takes the connection from its backlog in its own
    // time; the answer above came over it.
    EXPECT_EQ(adapter.Connections(), 2);
}

// In the journal a quiet adapter is a debug line once per quiet spell, not
// an error every read time-out; after data has flowed, the next quiet spell
// is reported again.
TEST_F(ThermgateBusTest, AQuietAdapterIsOneDebugLinePerQuietSpellInTheJournal)
{
    NewProgram({adapter.Address()}, {"JOURNAL_STREAM=" + std::string(ProgramUnderTest::outputStreamId)});
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(ServerEstablished());
    const std::string quiet = "<7>ReadBuffer error 0x0 (bytes to read 1 of 1; timeout: 2000)\n";
    ASSERT_TRUE(server->WaitForOutputCount(quiet, 1, 20000)) << server->Output();
    // Two more read time-outs of quiet give no second line.
    EXPECT_FALSE(server->WaitForOutputCount(quiet, 2, 4500)) << server->Output();
    // Data flows, and the next quiet spell is told again.
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_TRUE(server->WaitForOutputCount(quiet, 2, 20000)) << server->Output();
    EXPECT_EQ(server->CountOf("<3>ReadBuffer error"), 0u) << server->Output();
}

}  // namespace
