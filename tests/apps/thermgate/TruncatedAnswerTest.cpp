// Answers that end before their value, from the virtual network adapter to
// the real thermgate: no value is made of them. The wait goes on as for an
// answer about another element, a whole answer within the time-out still
// counts, and without one the client gets the negative reply.
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using TruncatedAnswerTest = ThermgateAdapterTest<VirtualTcpAdapter>;

struct CutCase {
    const char* what;
    bool shortForm;
    int length;
    const char* fault;  // what the trace says of the frame
};

const CutCase cutCases[] = {
    {"extended form after the index", false, 5, "5 bytes, the extended form needs 7"},
    {"extended form inside the value", false, 6, "6 bytes, the extended form needs 7"},
    {"extended form inside the index", false, 4, "4 bytes, the extended form needs 7"},
    {"short form inside the value", true, 4, "4 bytes, the short form needs 5"},
    {"short form after the index", true, 3, "3 bytes, the short form needs 5"},
};

// 0x180's answer about AUSSENTEMP (0x0045) to 0x680 in the case's form, cut.
CanFrame CutAnswer(const CutCase& c)
{
    CanFrame frame = c.shortForm ? VirtualControllers::MakeFrame(0x180, {0xD2, 0x00, 0x0C, 0x00, 0x45})
                                 : VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, 0x0045);
    frame.length = c.length;
    for (int i = c.length; i < 8; ++i)
        frame.data[i] = 0;
    return frame;
}

// Each cut answer alone gets the negative reply; ahead of the whole answer it
// is passed over. With trace, one line per cut answer says why.
void ExpectCutAnswersPassedOver(VirtualControllers& bus, ProgramUnderTest& server, TelegramClient& client, bool trace)
{
    for (const CutCase& c : cutCases) {
        SCOPED_TRACE(c.what);
        const std::string traced = std::string("- short answer passed over: ") + c.fault + "\n";
        const size_t tracedBefore = server.CountOf(traced);
        bus.SetShortForm(0x180, c.shortForm);
        bus.SetAnswerLength(0x180, c.length);
        EXPECT_EQ(client.Request(RequestHex(0x180, 1, 0x000C)), NegativeReplyHex());
        bus.SetShortForm(0x180, false);
        bus.SetAnswerLength(0x180, std::nullopt);
        bus.SetExtraFrames(0x180, {CutAnswer(c)});
        EXPECT_EQ(client.Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
        bus.SetExtraFrames(0x180, {});
        if (trace)
            EXPECT_TRUE(server.WaitForOutputCount(traced, tracedBefore + 2)) << server.Output();
        else
            EXPECT_EQ(server.CountOf("short answer passed over"), 0u);
    }
}

TEST_F(TruncatedAnswerTest, AnAnswerCutBeforeItsValueIsNoAnswer)
{
    ASSERT_TRUE(StartServer({adapter.Address()}));
    auto client = Connect();
    ExpectCutAnswersPassedOver(bus, *server, *client, false);
}

TEST_F(TruncatedAnswerTest, TheTraceSaysWhyACutAnswerWasPassedOver)
{
    ASSERT_TRUE(StartServer({adapter.Address(), "trace"}));
    auto client = Connect();
    ExpectCutAnswersPassedOver(bus, *server, *client, true);
}

TEST_F(TruncatedAnswerTest, ThermgatectlReadFailsOnTheCutAnswerInsteadOfShowingAValue)
{
    // The adapter sends t1805D200FA000C: 0xFA and the index, no value.
    bus.SetAnswerLength(0x180, 5);
    ASSERT_TRUE(StartServer({adapter.Address()}));
    ProgramUnderTest ctl(THERMGATECTL_BIN,
                         {"-s", "localhost:" + std::to_string(Port()), "read", "0x180", "AUSSENTEMP"});
    ASSERT_TRUE(ctl.Start());
    EXPECT_NE(ctl.WaitForExit(120000), 0) << ctl.Output();
    EXPECT_EQ(ctl.Output().find("-3276"), std::string::npos) << ctl.Output();
}

}  // namespace
