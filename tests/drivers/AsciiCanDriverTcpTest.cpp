#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "support/ConsoleCapture.h"
#include "support/ReceiveCollector.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"
#include "drivers/AsciiCanDriver.h"
#include "drivers/TcpByteLink.h"

namespace {

const std::string setup = "\rC\rX1\rV\rS1\rO\r";

// The ASCII CAN adapter driver on a TCP link.
std::unique_ptr<AsciiCanDriver> TcpAdapterDriver()
{
    return std::make_unique<AsciiCanDriver>(std::make_unique<TcpByteLink>());
}

TcpByteLink& TcpLinkOf(AsciiCanDriver& driver)
{
    return static_cast<TcpByteLink&>(driver.Link());
}

TEST(TcpByteLinkAddress, StoresHostAndPort)
{
    struct Case {
        std::string text;
        std::string host;
        uint16_t port;
    } cases[] = {
        {"localhost", "localhost", 5524},
        {"192.168.1.20:23", "192.168.1.20", 23},
        {"192.168.1.20:0x17", "192.168.1.20", 23},
        {"10.0.0.7:70000", "10.0.0.7", 70000 & 0xFFFF},
        {std::string(124, 'h'), std::string(124, 'h'), 5524},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TcpByteLink link;
        EXPECT_TRUE(link.SetAddress(c.text.c_str()));
        EXPECT_EQ(std::string(link.DeviceName()), c.host);
        EXPECT_EQ(std::string(link.RemoteHost()), c.host);
        EXPECT_EQ(link.RemotePort(), c.port);
        EXPECT_FALSE(link.IsConnected());
    }
}

TEST(TcpByteLinkAddress, OverlongTextMeansLocalhost)
{
    TcpByteLink link;
    EXPECT_TRUE(link.SetAddress(std::string(125, 'h').c_str()));
    EXPECT_STREQ(link.DeviceName(), "localhost");
    EXPECT_EQ(link.RemotePort(), 5524);
    EXPECT_TRUE(link.SetAddress(nullptr));
    EXPECT_STREQ(link.DeviceName(), "localhost");
}

TEST(TcpByteLinkAddress, PortThatIsNoNumberKeepsTheEarlierAddress)
{
    TcpByteLink link;
    ASSERT_TRUE(link.SetAddress("10.1.2.3:99"));
    EXPECT_FALSE(link.SetAddress("192.168.1.20:x"));
    EXPECT_STREQ(link.DeviceName(), "192.168.1.20");
    EXPECT_STREQ(link.RemoteHost(), "10.1.2.3");
    EXPECT_EQ(link.RemotePort(), 99);
}

class AsciiCanDriverTcpTest : public testing::Test {
protected:
    void SetUp() override
    {
        bus.Add(0x180, {{0x000C, 0x0123}});
        ASSERT_TRUE(adapter.Start());
    }

    bool OpenDriver() { return driver.Open(adapter.Address().c_str()).IsOk(); }
    // What a CAN server's receive thread does with the driver.
    std::function<bool(CanFrame&)> Receive()
    {
        return [this](CanFrame& f) {
            f.Clear();
            return driver.ReceiveFrame(f);
        };
    }
    // What the stop of that thread does.
    std::function<void()> Cancel()
    {
        return [this] { driver.CancelReceive(); };
    }

    static CanFrame ReadRequest(uint16_t receiver, uint16_t index)
    {
        return VirtualControllers::MakeRead(0x680, receiver, index);
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
    std::unique_ptr<AsciiCanDriver> owned = TcpAdapterDriver();
    AsciiCanDriver& driver = *owned;
    TcpByteLink& link = TcpLinkOf(driver);
};

TEST_F(AsciiCanDriverTcpTest, OpenSendsTheSetUpCommandsInOrder)
{
    ASSERT_TRUE(OpenDriver());
    EXPECT_EQ(adapter.Wire(), setup);
    EXPECT_STREQ(driver.DeviceName(), "127.0.0.1");
    EXPECT_EQ(link.RemotePort(), adapter.Port());
    EXPECT_TRUE(driver.IsOpen());
}

TEST_F(AsciiCanDriverTcpTest, AdapterSocketSendsSmallWritesAtOnce)
{
    ASSERT_TRUE(OpenDriver());
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(link.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0);
}

TEST_F(AsciiCanDriverTcpTest, ReplyToTheSetUpGivesNoFrames)
{
    ASSERT_TRUE(OpenDriver());
    // The adapter's CR replies and version line are waiting in the socket;
    // a frame line after them is the first and only frame.
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    adapter.Inject("t1230\r");
    ASSERT_TRUE(loop.WaitForCount(1, 10000));
    auto frames = loop.Items();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x123u);
    EXPECT_EQ(frames[0].length, 0);
}

TEST_F(AsciiCanDriverTcpTest, RequestGoesOutAndTheEchoAndAnswerComeBack)
{
    ASSERT_TRUE(OpenDriver());
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    auto frames = loop.Items();
    ASSERT_EQ(frames.size(), 2u);
    // The acknowledgement yields the frame sent, once.
    EXPECT_EQ(frames[0].canId, 0x680u);
    EXPECT_EQ(frames[0].ElementIndex(), 0x000C);
    EXPECT_EQ(frames[1].canId, 0x180u);
    EXPECT_EQ(frames[1].ReceiverId(), 0x680);
    EXPECT_EQ(frames[1].Value(), 0x0123);
    EXPECT_NE(frames[1].day, 0);
    EXPECT_EQ(adapter.FrameLines(), std::vector<std::string>{"t68073100FA000C0000"});
}

TEST_F(AsciiCanDriverTcpTest, WithoutAcknowledgementNoEcho)
{
    adapter.SetAcknowledge(false);
    ASSERT_TRUE(OpenDriver());
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(loop.WaitForCount(1, 10000));
    adapter.Inject("t1230\r");  // a marker after the answer
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    auto frames = loop.Items();
    EXPECT_EQ(frames[0].canId, 0x180u);
    EXPECT_EQ(frames[1].canId, 0x123u);
}

TEST_F(AsciiCanDriverTcpTest, NoiseAheadOfAnswersIsSkipped)
{
    adapter.SetNoise("\x01?xyz");
    ASSERT_TRUE(OpenDriver());
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    EXPECT_EQ(loop.Items()[1].Value(), 0x0123);
}

TEST_F(AsciiCanDriverTcpTest, UnsolicitedBusFramesAreDelivered)
{
    ASSERT_TRUE(OpenDriver());
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    adapter.Inject("t3010\rT1234567821A1B\rgarbage\r");
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    auto frames = loop.Items();
    EXPECT_EQ(frames[0].canId, 0x301u);
    EXPECT_EQ(frames[1].canId, 0x12345678u | id_extended);
    EXPECT_EQ(frames[1].data[1], 0x1B);
}

TEST_F(AsciiCanDriverTcpTest, RefusedConnectionFailsTheOpen)
{
    adapter.Refuse(true);
    ConsoleCapture console;
    EXPECT_FALSE(OpenDriver());
    EXPECT_EQ(console.Count("connect error"), 1u);
    EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
}

// IsOpen only looks: after a refused Open, and after a Close, it says so
// and connects nothing, though the adapter takes connections again.
TEST_F(AsciiCanDriverTcpTest, IsOpenConnectsNothing)
{
    struct Case {
        const char* what;
        bool refused;
    } cases[] = {{"refused open", true}, {"closed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<AsciiCanDriver> ownDriver = TcpAdapterDriver();
        AsciiCanDriver& own = *ownDriver;
        ConsoleCapture console;
        const int connectionsBefore = adapter.Connections();
        if (c.refused) {
            adapter.Refuse(true);
            EXPECT_FALSE(own.Open(adapter.Address().c_str()).IsOk());
            adapter.Refuse(false);
        } else {
            ASSERT_TRUE(own.Open(adapter.Address().c_str()).IsOk());
            own.Close();
        }
        EXPECT_FALSE(own.IsOpen());
        EXPECT_FALSE(TcpLinkOf(own).IsConnected());
        EXPECT_EQ(console.Count("connect error"), c.refused ? 1u : 0u);
        ASSERT_TRUE(WaitUntil([&] { return !adapter.IsConnected(); }));
        EXPECT_EQ(adapter.Connections(), connectionsBefore + (c.refused ? 0 : 1));
    }
}

TEST_F(AsciiCanDriverTcpTest, AddressWithBadPortFailsTheOpen)
{
    ConsoleCapture console;
    EXPECT_FALSE(driver.Open("127.0.0.1:x").IsOk());
    EXPECT_EQ(adapter.Connections(), 0);
}

TEST_F(AsciiCanDriverTcpTest, QuietAdapterIsReportedEveryReadTimeOut)
{
    ASSERT_TRUE(OpenDriver());
    ConsoleCapture console;
    auto start = std::chrono::steady_clock::now();
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    ASSERT_TRUE(console.WaitFor("ReadBuffer error 0x0 (bytes to read 1 of 1; timeout: 2000)\n"));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_TRUE(loop.Items().empty());
    // The receive path pauses while idle instead of spinning.
    EXPECT_LT(loop.Calls(), 2000);
}

TEST_F(AsciiCanDriverTcpTest, LostConnectionIsReportedOnceAndRecovers)
{
    ASSERT_TRUE(OpenDriver());
    ConsoleCapture console;
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    adapter.Drop();
    ASSERT_TRUE(console.WaitFor("adapter connection lost\n"));
    EXPECT_TRUE(driver.IsLinkLost());
    EXPECT_TRUE(driver.IsOpen());
    // Requests fail at once meanwhile.
    EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));

    ASSERT_TRUE(console.WaitFor("adapter connection restored\n", 1, 20000));
    EXPECT_EQ(console.Count("adapter connection lost\n"), 1u);
    EXPECT_EQ(console.Count("ReadBuffer error"), 0u);
    // The driver reports the restore once it has sent the set-up; the
    // adapter accepts and reads it in its own time.
    EXPECT_TRUE(WaitUntil([&] { return adapter.Wire() == setup + setup; })) << adapter.Wire();
    EXPECT_EQ(adapter.Connections(), 2);

    ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    EXPECT_EQ(loop.Items()[1].Value(), 0x0123);
}

TEST_F(AsciiCanDriverTcpTest, ResetWhileTheAdapterRefusesRetriesWithBackoff)
{
    ASSERT_TRUE(OpenDriver());
    ConsoleCapture console;
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    adapter.Drop(true);
    adapter.Refuse(true);
    ASSERT_TRUE(console.WaitFor("adapter connection lost\n"));
    // The first attempt comes after about a second and fails.
    ASSERT_TRUE(console.WaitFor("connect error"));
    adapter.Refuse(false);
    ASSERT_TRUE(console.WaitFor("adapter connection restored\n", 1, 20000));
    EXPECT_EQ(console.Count("adapter connection lost\n"), 1u);
    // No flood while lost: a retry every few seconds only.
    EXPECT_LE(console.Count("connect error"), 2u);
    ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
}

TEST_F(AsciiCanDriverTcpTest, CloseEndsTheConnectionForGood)
{
    ASSERT_TRUE(OpenDriver());
    ConsoleCapture console;
    {
        ReceiveCollector<CanFrame> loop(Receive(), Cancel());
        driver.Close();
        ASSERT_TRUE(WaitUntil([&] { return !adapter.IsConnected(); }));
        EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    }
    EXPECT_EQ(console.Count("adapter connection"), 0u);
    EXPECT_EQ(adapter.Connections(), 1);
}

// A stop (CancelReceive) or a Close during the set-up of a reconnect ends
// its pause at once, however long: the rest of the set-up is left out and the
// connection does not count as restored.
class AsciiCanDriverTcpSetUpStop : public AsciiCanDriverTcpTest, public testing::WithParamInterface<const char*> {};

TEST_P(AsciiCanDriverTcpSetUpStop, EndsThePauseAtOnce)
{
    const bool byClose = std::string(GetParam()) == "Close";
    ASSERT_TRUE(OpenDriver());
    ASSERT_TRUE(WaitUntil([&] { return adapter.Wire() == setup; }));
    // Ten minutes a pause: within the test only the stop ends one.
    link.SetSetupPause(10 * 60 * 1000);
    ConsoleCapture console;
    auto loop = std::make_unique<ReceiveCollector<CanFrame>>(Receive(), Cancel());
    adapter.Drop();
    ASSERT_TRUE(console.WaitFor("adapter connection lost\n"));
    // The reconnect's first piece came: the receive thread is in its first pause.
    ASSERT_TRUE(WaitUntil([&] { return adapter.Wire() == setup + "\r"; }, 30000)) << adapter.Wire();

    if (byClose) {
        const long calls = loop->Calls();
        driver.Close();
        // The receive that was in the pause returns and the loop calls again.
        EXPECT_TRUE(WaitUntil([&] { return loop->Calls() > calls; }, 30000));
    }
    // The collector cancels the receive and joins its thread.
    std::future<void> stopped = std::async(std::launch::async, [&] { loop.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    EXPECT_EQ(adapter.Wire(), setup + "\r") << "the rest of the set-up is left out";
    EXPECT_EQ(console.Count("adapter connection restored"), 0u);
    EXPECT_TRUE(driver.IsLinkLost());
    EXPECT_EQ(adapter.Connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(Stop, AsciiCanDriverTcpSetUpStop, testing::Values("CancelReceive", "Close"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// The stop of a receive thread: every later receive returns false at once,
// even with a frame waiting, until the next Open.
TEST_F(AsciiCanDriverTcpTest, AfterACancelReceivingTakesNothingUntilTheNextOpen)
{
    ASSERT_TRUE(OpenDriver());
    driver.CancelReceive();
    adapter.Inject("t1230\r");
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(driver.ReceiveFrame(f));

    // Open on the live connection: the frame that waited comes now.
    ASSERT_TRUE(OpenDriver());
    ReceiveCollector<CanFrame> loop(Receive(), Cancel());
    adapter.Inject("t3010\r");
    ASSERT_TRUE(loop.WaitForCount(2, 10000));
    EXPECT_EQ(loop.Items()[0].canId, 0x123u);
    EXPECT_EQ(loop.Items()[1].canId, 0x301u);
}

}  // namespace
