// The optical interface driver against a pseudo-terminal that plays the PC
// software's side of the line: telegrams framed by silence, the checksum and
// first-byte filter, and sending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "can/ComfortTelegram.h"
#include "drivers/OpticalDriver.h"
#include "support/ConsoleCapture.h"
#include "support/PtyPair.h"
#include "support/ReceiveCollector.h"
#include "support/WaitUntil.h"

namespace {

std::string Bytes(const ComfortTelegram& t)
{
    return std::string(reinterpret_cast<const char*>(t.bytes), sizeof t.bytes);
}

ComfortTelegram Telegram(std::vector<uint8_t> firstTen)
{
    ComfortTelegram t{};
    std::memcpy(t.bytes, firstTen.data(), 10);
    SetChecksum(t);
    return t;
}

// A read of element 0x000C at 0x180, as the PC side sends it.
ComfortTelegram ReadRequest()
{
    return Telegram({0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00});
}

class OpticalDriverOnPty : public testing::Test {
protected:
    // Waits until the driver holds count bytes of a partial telegram: the
    // pause that follows is then measured from the last of them.
    bool WaitForLine(int count)
    {
        return WaitUntil([&] { return driver.LineLength() == count; }, 5000, 1);
    }

    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        ASSERT_TRUE(driver.Open(pty.SlavePath().c_str()).IsOk());
        telegrams = std::make_unique<ReceiveCollector<ComfortTelegram>>(
            [this](ComfortTelegram& t) { return driver.ReceiveTelegram(t); }, [this] { driver.CancelReceive(); });
    }
    void TearDown() override { telegrams.reset(); }

    // Sends a good marker telegram after the input under test and waits for
    // it; returns the telegrams delivered since the previous marker.
    std::vector<ComfortTelegram> TelegramsBeforeMarker()
    {
        // Any pending partial telegram must be given up first.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_TRUE(pty.Write(Bytes(marker)));
        auto endsWithMarker = [&](const std::vector<ComfortTelegram>& all) {
            return all.size() > seen && TelegramsEqual(all.back(), marker);
        };
        telegrams->WaitFor(endsWithMarker, 3000);
        std::vector<ComfortTelegram> all = telegrams->Items();
        EXPECT_TRUE(endsWithMarker(all)) << "marker not received";
        if (all.size() <= seen) {
            return {};
        }
        std::vector<ComfortTelegram> since(all.begin() + static_cast<long>(seen), all.end() - 1);
        seen = all.size();
        return since;
    }

    size_t seen = 0;
    const ComfortTelegram marker = Telegram({0x0d, 0x00, 0x0d, 0x01, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00});
    PtyPair pty;
    OpticalDriver driver;
    std::unique_ptr<ReceiveCollector<ComfortTelegram>> telegrams;
};

TEST_F(OpticalDriverOnPty, OpensWithTheOpticalLineSettingsAndSendsNothing)
{
    termios t{};
    ASSERT_TRUE(pty.SlaveSettings(t));
    EXPECT_EQ(cfgetospeed(&t), B2400);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(pty.ReadFor(50), "");
    EXPECT_STREQ(driver.DeviceName(), pty.SlavePath().c_str());
}

TEST_F(OpticalDriverOnPty, TwelveGoodBytesGiveOneTelegram)
{
    ASSERT_TRUE(pty.Write(Bytes(ReadRequest())));
    ASSERT_TRUE(telegrams->WaitForCount(1, 3000));
    EXPECT_TRUE(TelegramsEqual(telegrams->Items()[0], ReadRequest()));
    EXPECT_TRUE(TelegramsBeforeMarker().size() == 1);
}

TEST_F(OpticalDriverOnPty, ElevenBytesAndAPauseAreDroppedBeforeTheNextTelegram)
{
    ASSERT_TRUE(pty.Write(Bytes(ReadRequest()).substr(0, 11)));
    ASSERT_TRUE(WaitForLine(11));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(pty.Write(Bytes(ReadRequest())));
    ASSERT_TRUE(telegrams->WaitForCount(1, 3000));
    EXPECT_TRUE(TelegramsEqual(telegrams->Items()[0], ReadRequest()));
    EXPECT_EQ(TelegramsBeforeMarker().size(), 1u);
}

TEST_F(OpticalDriverOnPty, ATelegramSplitByAPauseIsLost)
{
    std::string bytes = Bytes(ReadRequest());
    ASSERT_TRUE(pty.Write(bytes.substr(0, 6)));
    ASSERT_TRUE(WaitForLine(6));
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_TRUE(pty.Write(bytes.substr(6)));
    EXPECT_TRUE(TelegramsBeforeMarker().empty());
}

TEST_F(OpticalDriverOnPty, AWrongChecksumDropsTwelveBytesAsAWhole)
{
    ComfortTelegram bad = ReadRequest();
    bad[11] ^= 0x01;
    ASSERT_TRUE(pty.Write(Bytes(bad) + Bytes(ReadRequest())));
    ASSERT_TRUE(telegrams->WaitForCount(1, 3000));
    EXPECT_TRUE(TelegramsEqual(telegrams->Items()[0], ReadRequest()));
    EXPECT_EQ(TelegramsBeforeMarker().size(), 1u);
}

TEST_F(OpticalDriverOnPty, OnlyThePcSidesTelegramsPass)
{
    ComfortTelegram positive{}, negative{}, value{};
    MakeReply(positive, true);
    MakeReply(negative, false);
    MakeValueReply(value, 0x1234);
    // An answer of a controller (0x180) as the simulated device sends it.
    ComfortTelegram answer = Telegram({0x03, 0x00, 0x0d, 0x02, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x45});
    for (const ComfortTelegram& t : {positive, negative, value, answer}) {
        SCOPED_TRACE(testing::PrintToString(t[0]));
        ASSERT_TRUE(ChecksumOk(t));
        ASSERT_TRUE(pty.Write(Bytes(t)));
        EXPECT_TRUE(TelegramsBeforeMarker().empty());
    }
    // Senders 0x680..0x7FF: first bytes 0x0D, 0x0E, 0x0F.
    for (uint8_t first : {0x0e, 0x0f}) {
        ComfortTelegram request = ReadRequest();
        request[0] = first;
        SetChecksum(request);
        ASSERT_TRUE(pty.Write(Bytes(request)));
        auto before = TelegramsBeforeMarker();
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(TelegramsEqual(before[0], request));
    }
}

TEST_F(OpticalDriverOnPty, SendTelegramWritesTheTwelveBytesAsTheyAre)
{
    ComfortTelegram reply{};
    MakeValueReply(reply, 0x00a5);
    EXPECT_TRUE(driver.SendTelegram(reply));
    EXPECT_EQ(pty.ReadCount(12, 2000), Bytes(reply));
}

TEST_F(OpticalDriverOnPty, BytesBeforeAnAnswerAreNotJoinedToThoseAfterIt)
{
    std::string first = Bytes(ReadRequest());
    ASSERT_TRUE(pty.Write(first.substr(0, 6)));
    ASSERT_TRUE(WaitForLine(6));
    ComfortTelegram reply{};
    MakeReply(reply, true);
    ASSERT_TRUE(driver.SendTelegram(reply));
    // Had the six bytes stayed, this telegram would be split across two
    // candidates and lost.
    ASSERT_TRUE(pty.Write(Bytes(marker)));
    ASSERT_TRUE(telegrams->WaitForCount(1, 3000));
    EXPECT_TRUE(TelegramsEqual(telegrams->Items()[0], marker));
}

// A port of its own: the fixture's port is taken by its telegram receiver.
TEST(OpticalDriver, ReceiveFrameConvertsTheTelegram)
{
    PtyPair pty;
    OpticalDriver driver;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(driver.Open(pty.SlavePath().c_str()).IsOk());
    ReceiveCollector<CanFrame> frames(
        [&](CanFrame& f) {
            f.Clear();
            return driver.ReceiveFrame(f);
        },
        [&] { driver.CancelReceive(); });
    ASSERT_TRUE(pty.Write(Bytes(ReadRequest())));
    ASSERT_TRUE(frames.WaitForCount(1, 3000));
    CanFrame f = frames.Items()[0];
    EXPECT_EQ(f.canId, 0x680u);
    EXPECT_EQ(f.length, 7);
    EXPECT_EQ(f.data[0], 0x31);
    EXPECT_EQ(f.data[4], 0x0c);
    EXPECT_NE(f.day, 0);
}

TEST_F(OpticalDriverOnPty, SendFrameSendsTheTelegramOfTheFrame)
{
    CanFrame f;
    f.Clear();
    ASSERT_TRUE(TelegramToFrame(ReadRequest(), f));
    EXPECT_TRUE(driver.SendFrame(f));
    EXPECT_EQ(pty.ReadCount(12, 2000), Bytes(ReadRequest()));
}

TEST_F(OpticalDriverOnPty, FramesThatMakeNoTelegramAreNotSent)
{
    CanFrame shortFrame;
    shortFrame.Clear();
    ASSERT_TRUE(TelegramToFrame(ReadRequest(), shortFrame));
    shortFrame.length = 6;
    EXPECT_FALSE(driver.SendFrame(shortFrame));
    CanFrame wideId;
    wideId.Clear();
    ASSERT_TRUE(TelegramToFrame(ReadRequest(), wideId));
    wideId.canId = 0x800;
    EXPECT_FALSE(driver.SendFrame(wideId));
    EXPECT_EQ(pty.ReadFor(50), "");
}

TEST(OpticalDriver, OpenFailsWhenThePortCannotBeOpened)
{
    OpticalDriver driver;
    ConsoleCapture console;
    const Status opened = driver.Open("com16");
    std::string out = console.Stop();
    EXPECT_FALSE(opened.IsOk());
    // The program prints the text; the driver prints nothing.
    EXPECT_EQ(opened.Text() + "\n", "No such file or directory\n");
    EXPECT_EQ(out, "");
    EXPECT_STREQ(driver.DeviceName(), "com16");
}

}  // namespace
