// The serial ASCII CAN adapter driver against a pseudo-terminal that plays
// the adapter: set-up on the wire, frame lines both ways, acknowledgements.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "drivers/AsciiCanDriver.h"
#include "drivers/SerialByteLink.h"
#include "support/ConsoleCapture.h"
#include "support/PtyPair.h"
#include "support/ReceiveCollector.h"
#include "support/TestFolder.h"
#include "support/VirtualControllers.h"
#include "support/VirtualPtyAdapter.h"
#include "support/WaitUntil.h"

namespace {

// The ASCII CAN adapter driver on a serial link.
std::unique_ptr<AsciiCanDriver> SerialAdapterDriver()
{
    return std::make_unique<AsciiCanDriver>(std::make_unique<SerialByteLink>(SerialByteLink::asciiAdapter));
}

// A read of element 0x000C at 0x180 from the PC side.
CanFrame ReadRequest()
{
    return VirtualControllers::MakeRead(0x680, 0x180, 0x000C);
}

TEST(AsciiCanDriverSerialSetup, SendsTheSetUpPiecesOneByOneWithPauses)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::unique_ptr<AsciiCanDriver> owned = SerialAdapterDriver();
    AsciiCanDriver& driver = *owned;
    // Pauses of half a second (100 ms in use): a reader that a loaded
    // machine holds back for a while still finds each piece on its own.
    driver.Link().SetSetupPause(500);
    bool opened = false;
    std::thread opener([&] { opened = driver.Open(pty.SlavePath().c_str()).IsOk(); });

    // Each piece arrives as a burst of its own, followed by the pause.
    std::vector<std::string> pieces;
    for (int i = 0; i < 6; ++i) {
        pieces.push_back(pty.ReadBurst(3000, 40));
    }
    opener.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(pieces, (std::vector<std::string>{"\r", "C\r", "X1\r", "V\r", "S1\r", "O\r"}));
    EXPECT_EQ(pty.ReadFor(30), "");

    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(t));
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
    EXPECT_STREQ(driver.DeviceName(), pty.SlavePath().c_str());
}

TEST(AsciiCanDriverSerialSetup, OpenFailsWhenThePortCannotBeOpened)
{
    std::unique_ptr<AsciiCanDriver> owned = SerialAdapterDriver();
    AsciiCanDriver& driver = *owned;
    ConsoleCapture console;
    const Status opened = driver.Open("/dev/no-such-adapter");
    std::string out = console.Stop();
    EXPECT_FALSE(opened.IsOk());
    EXPECT_FALSE(driver.IsOpen());
    // The program prints the text; the driver prints nothing.
    EXPECT_EQ(opened.Text() + "\n", "No such file or directory\n");
    EXPECT_EQ(out, "");
}

class AsciiCanDriverOnPty : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(driver.Open(pty.SlavePath().c_str()).IsOk());
        ASSERT_NE(pty.ReadUntil("O\r", 3000).find("O\r"), std::string::npos);
        frames = std::make_unique<ReceiveCollector<CanFrame>>(
            [this](CanFrame& f) {
                f.Clear();
                return driver.ReceiveFrame(f);
            },
            [this] { driver.CancelReceive(); });
    }
    void TearDown() override { frames.reset(); }

    // Writes a frame line that marks the end of the input under test and
    // waits for its frame: everything written before it has been handled.
    // Returns the frames that came before the marker.
    std::vector<CanFrame> FramesBeforeMarker()
    {
        EXPECT_TRUE(pty.Write("t7FF1EE\r"));
        auto isMarker = [](const CanFrame& f) { return f.canId == 0x7FF && f.data[0] == 0xEE; };
        auto endsWithMarker = [&](const std::vector<CanFrame>& all) { return !all.empty() && isMarker(all.back()); };
        frames->WaitFor(endsWithMarker, 3000);
        std::vector<CanFrame> all = frames->Items();
        EXPECT_TRUE(endsWithMarker(all)) << "marker not received";
        if (!all.empty()) {
            all.pop_back();
        }
        return all;
    }

    PtyPair pty;
    std::unique_ptr<AsciiCanDriver> owned = SerialAdapterDriver();
    AsciiCanDriver& driver = *owned;
    std::unique_ptr<ReceiveCollector<CanFrame>> frames;
};

TEST_F(AsciiCanDriverOnPty, FrameLineGivesATimeStampedFrame)
{
    ASSERT_TRUE(pty.Write("t1234AABBCCDD\r"));
    ASSERT_TRUE(frames->WaitForCount(1, 3000));
    CanFrame f = frames->Items()[0];
    EXPECT_EQ(f.canId, 0x123u);
    EXPECT_EQ(f.length, 4);
    EXPECT_EQ(f.data[0], 0xAA);
    EXPECT_EQ(f.data[1], 0xBB);
    EXPECT_EQ(f.data[2], 0xCC);
    EXPECT_EQ(f.data[3], 0xDD);
    EXPECT_NE(f.day, 0);
}

TEST_F(AsciiCanDriverOnPty, ExtendedAndRemoteLinesAreRead)
{
    ASSERT_TRUE(pty.Write("T1FFFFFFF0\rr1230\r"));
    ASSERT_TRUE(frames->WaitForCount(2, 3000));
    auto all = frames->Items();
    EXPECT_EQ(all[0].canId, 0x1FFFFFFFu | id_extended);
    EXPECT_EQ(all[1].canId, 0x123u | id_remote);
}

TEST_F(AsciiCanDriverOnPty, NoiseBeforeAFrameLineIsDropped)
{
    ASSERT_TRUE(pty.Write("x?\x01 9Zz1t1234AABBCCDD\r"));
    ASSERT_TRUE(frames->WaitForCount(1, 3000));
    EXPECT_EQ(frames->Items()[0].canId, 0x123u);
    EXPECT_TRUE(FramesBeforeMarker().size() == 1);
}

TEST_F(AsciiCanDriverOnPty, RepliesToSetUpCommandsGiveNoFrames)
{
    ASSERT_TRUE(pty.Write("\r\r\rV1013\r\r\r\a"));
    EXPECT_TRUE(FramesBeforeMarker().empty());
}

TEST_F(AsciiCanDriverOnPty, ALineWithAGapOverTheByteTimeoutIsLost)
{
    ASSERT_TRUE(pty.Write("t12"));
    WaitUntil([&] { return driver.LineLength() == 3; }, 5000, 1);
    ASSERT_EQ(driver.LineLength(), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // The rest starts with no frame letter, so the CR drops it.
    ASSERT_TRUE(pty.Write("34AABBCCDD\r"));
    EXPECT_TRUE(FramesBeforeMarker().empty());
}

TEST_F(AsciiCanDriverOnPty, SendWritesTheFrameLineAndACarriageReturn)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    EXPECT_EQ(pty.ReadCount(20, 2000), "t68073100FA000C0000\r");
    EXPECT_TRUE(driver.AwaitingAck());
}

TEST_F(AsciiCanDriverOnPty, AcknowledgementYieldsTheSentFrameOnce)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    pty.ReadCount(20, 2000);
    ASSERT_TRUE(pty.Write("z\r"));
    ASSERT_TRUE(frames->WaitForCount(1, 3000));
    CanFrame echo = frames->Items()[0];
    CanFrame sent = ReadRequest();
    EXPECT_EQ(echo.canId, sent.canId);
    EXPECT_EQ(echo.length, sent.length);
    EXPECT_EQ(0, std::memcmp(echo.data, sent.data, 8));
    EXPECT_NE(echo.day, 0);  // stamped when it was sent
    EXPECT_FALSE(driver.AwaitingAck());

    ASSERT_TRUE(pty.Write("z\rZ\r"));
    EXPECT_EQ(FramesBeforeMarker().size(), 1u);
}

TEST_F(AsciiCanDriverOnPty, ExtendedAcknowledgementCountsToo)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    ASSERT_TRUE(pty.Write("Z\r"));
    EXPECT_EQ(FramesBeforeMarker().size(), 1u);
}

TEST_F(AsciiCanDriverOnPty, BelClearsTheWaitForTheAcknowledgement)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    ASSERT_TRUE(pty.Write("\az\r"));
    EXPECT_TRUE(FramesBeforeMarker().empty());
    EXPECT_FALSE(driver.AwaitingAck());
}

TEST_F(AsciiCanDriverOnPty, AcknowledgementThatNobodyAwaitsIsDropped)
{
    ASSERT_TRUE(pty.Write("z\r"));
    EXPECT_TRUE(FramesBeforeMarker().empty());
}

TEST_F(AsciiCanDriverOnPty, TheByteAfter126WithoutCrEmptiesTheLineAndIsDropped)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    // 126 bytes fill the line; the 127th ('X') empties it and is dropped, so
    // "z" CR then stands alone and is the acknowledgement.
    ASSERT_TRUE(pty.Write(std::string(126, '0') + "Xz\r"));
    EXPECT_EQ(FramesBeforeMarker().size(), 1u);
}

TEST_F(AsciiCanDriverOnPty, A126ByteLineEndingInZIsNoAcknowledgement)
{
    ASSERT_TRUE(driver.SendFrame(ReadRequest()));
    // 125 bytes and 'X' fill the line; 'z' is the byte too many, and the CR
    // then ends an empty line.
    ASSERT_TRUE(pty.Write(std::string(125, '0') + "Xz\r"));
    EXPECT_TRUE(FramesBeforeMarker().empty());
    EXPECT_TRUE(driver.AwaitingAck());
}

TEST_F(AsciiCanDriverOnPty, SendsAndReceivesConcurrently)
{
    // The receive thread keeps reading while frames go out. A send empties
    // the receive line, so a line caught half-way is lost; every frame that
    // does come through is whole and in order.
    const int count = 50;
    std::thread peer([&] {
        for (int i = 0; i < count; ++i) {
            char line[16];
            std::snprintf(line, sizeof line, "t1801%2.2X\r", i);
            pty.Write(line);
        }
    });
    for (int i = 0; i < count; ++i) {
        CanFrame f = ReadRequest();
        f.data[6] = static_cast<uint8_t>(i);
        EXPECT_TRUE(driver.SendFrame(f));
    }
    peer.join();
    std::vector<CanFrame> received = FramesBeforeMarker();
    EXPECT_FALSE(received.empty());
    int last = -1;
    for (const CanFrame& f : received) {
        EXPECT_EQ(f.canId, 0x180u);
        EXPECT_EQ(f.length, 1);
        EXPECT_GT(f.data[0], last);
        last = f.data[0];
    }
    std::string out = pty.ReadCount(count * 20, 3000);
    ASSERT_EQ(out.size(), static_cast<size_t>(count * 20));
    for (int i = 0; i < count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "t68073100FA000C00%2.2X\r", i);
        EXPECT_EQ(out.substr(static_cast<size_t>(i) * 20, 20), line);
    }
}

// The stop of a receive thread: the waiting receive ends, and every later one
// returns false without taking what is waiting on the line.
TEST_F(AsciiCanDriverOnPty, AfterACancelReceivingTakesNothing)
{
    frames.reset();  // cancels and joins the receiving thread
    ASSERT_TRUE(pty.Write("t1230\r"));
    ASSERT_TRUE(pty.WaitForSlaveWaiting(6, 5000));
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(driver.ReceiveFrame(f));
    EXPECT_EQ(pty.SlaveWaiting(), 6);
}

// A stop (CancelReceive) during the set-up of a port reopened after a
// hang-up ends its pause at once, however long: the rest of the set-up is
// left out and the port does not count as restored. The driver opens a link
// that points at the adapter in use, as a USB serial adapter's device node
// comes and goes with it.
TEST(AsciiCanDriverSerialLoss, StopInTheSetUpOfAReopenedPort)
{
    VirtualControllers bus;
    VirtualPtyAdapter adapter(bus);
    ASSERT_TRUE(adapter.Start());
    const std::filesystem::path folder = FreshTestFolder("drivers");
    const std::filesystem::path device = folder / "adapter";
    auto pointDeviceAt = [&](const std::string& target) {
        std::filesystem::path fresh = folder / "adapter.new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, device);
    };
    pointDeviceAt(adapter.SlavePath());

    const std::string setup = "\rC\rX1\rV\rS1\rO\r";
    std::unique_ptr<AsciiCanDriver> owned = SerialAdapterDriver();
    AsciiCanDriver& driver = *owned;
    ASSERT_TRUE(driver.Open(device.c_str()).IsOk());
    ASSERT_TRUE(WaitUntil([&] { return adapter.Wire() == setup; })) << adapter.Wire();
    // Ten minutes a pause: within the test only the stop ends one.
    driver.Link().SetSetupPause(10 * 60 * 1000);
    ConsoleCapture console;
    auto loop = std::make_unique<ReceiveCollector<CanFrame>>(
        [&driver](CanFrame& f) {
            f.Clear();
            return driver.ReceiveFrame(f);
        },
        [&driver] { driver.CancelReceive(); });

    adapter.Unplug();
    ASSERT_TRUE(console.WaitFor("adapter connection lost\n"));
    ASSERT_TRUE(adapter.Plug());
    pointDeviceAt(adapter.SlavePath());
    // The reopen's first piece came: the receive thread is in its first pause.
    ASSERT_TRUE(WaitUntil([&] { return adapter.Wire() == setup + "\r"; }, 30000)) << adapter.Wire();

    // The collector cancels the receive and joins its thread.
    std::future<void> stopped = std::async(std::launch::async, [&] { loop.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    EXPECT_EQ(adapter.Wire(), setup + "\r") << "the rest of the set-up is left out";
    EXPECT_EQ(console.Count("adapter connection restored"), 0u);
    EXPECT_TRUE(driver.IsLinkLost());
    driver.Close();
    std::filesystem::remove_all(folder);
}

}  // namespace
