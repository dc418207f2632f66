/*
 * Checks what CanDriver itself does for the drivers derived from it, and how opens fail. Two
 * minimal drivers leave the base's Open, SendTelegram and default SendFrame to be seen on their
 * own; one of them keeps the frames it is given. The adapter drivers are taken only through opens
 * that fail without hardware, where the returned Status must carry code, system error and text
 * while the console stays empty.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "drivers/AsciiCanDriver.h"
#include "drivers/CanDriver.h"
#include "drivers/OpticalDriver.h"
#include "drivers/SerialByteLink.h"
#include "drivers/SocketCanDriver.h"
#include "drivers/Usb2canDriver.h"
#include "support/ConsoleCapture.h"

namespace {

// The base class's own behaviour, seen through the smallest complete driver.
class RecordingDriver : public CanDriver {
public:
    void Close() override {}
    bool IsOpen() override { return true; }
    bool ReceiveFrame(CanFrame&) override { return false; }
    bool SendFrame(const CanFrame& frame) override
    {
        sent.push_back(frame);
        return sendResult;
    }
    std::vector<CanFrame> sent;
    // The answer SendFrame gives; the frame is recorded either way. Setting it to false shows
    // whether SendTelegram passes a failure on.
    bool sendResult = true;
};

// Leaves SendFrame out on purpose, so that the base class's version is the one that runs.
class SilentDriver : public CanDriver {
public:
    void Close() override {}
    bool IsOpen() override { return false; }
    bool ReceiveFrame(CanFrame&) override { return false; }
};

// Each of the first three letters is lowered only if it matches c, o or m at its own place. In
// CAN0 just the C matches, which gives cAN0; in XOM the X stays and the other two are lowered,
// which gives Xom.
TEST(CanDriverOpen, NormalisesTheComPrefixPositionByPosition)
{
    struct Case {
        const char* text;
        const char* stored;
    } cases[] = {
        {"COM1", "com1"},
        {"Com1", "com1"},
        {"cOM1", "com1"},
        {"CAN0", "cAN0"},
        {"XOM", "Xom"},
        {"C", "c"},
        {"/dev/ttyS0", "/dev/ttyS0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingDriver driver;
        EXPECT_TRUE(driver.Open(c.text).IsOk());
        EXPECT_STREQ(driver.DeviceName(), c.stored);
    }
}

// The refused name also removes the one stored by the successful open before it, so a failed open
// never leaves an earlier device name behind.
TEST(CanDriverOpen, AcceptsAtMost122Characters)
{
    RecordingDriver driver;
    std::string longest(122, 'x');
    EXPECT_TRUE(driver.Open(longest.c_str()).IsOk());
    EXPECT_EQ(driver.DeviceName(), longest);

    std::string tooLong(123, 'x');
    EXPECT_FALSE(driver.Open(tooLong.c_str()).IsOk());
    EXPECT_STREQ(driver.DeviceName(), "");
}

TEST(CanDriverOpen, MissingOrEmptyTextLeavesNameEmpty)
{
    RecordingDriver driver;
    ASSERT_TRUE(driver.Open("com5").IsOk());
    EXPECT_FALSE(driver.Open(nullptr).IsOk());
    EXPECT_STREQ(driver.DeviceName(), "");
    // Stores a name again, so that the empty text is seen to clear it too and not just to find it
    // cleared.
    ASSERT_TRUE(driver.Open("com5").IsOk());
    EXPECT_FALSE(driver.Open("").IsOk());
    EXPECT_STREQ(driver.DeviceName(), "");
}

// Opens that fail without any adapter attached. The driver prints nothing:
// its answer carries the lines the program prints (empty when the driver
// has nothing to add to the program's own note), the code and the system's
// error number.
struct OpenFailureCase {
    const char* what;
    // Makes a new driver for each case, so no state is carried from one failed open to the next.
    std::function<std::unique_ptr<CanDriver>()> make;
    const char* device;
    StatusCode code;
    // An errno value, or 0 in the cases where the device text itself is refused as invalid.
    int systemError;
    const char* text;
};

TEST(CanDriverOpen, FailureAnswersCodeAndText)
{
    // Shared by both serial cases. The missing path already fails to open, while /dev/null can be
    // opened and fails only when it is treated as a terminal, hence ENOTTY.
    auto serialAdapter = [] {
        return std::make_unique<AsciiCanDriver>(std::make_unique<SerialByteLink>(SerialByteLink::asciiAdapter));
    };
    const OpenFailureCase cases[] = {
        {"empty device text", [] { return std::make_unique<SilentDriver>(); }, "", StatusCode::invalid, 0, ""},
        {"missing serial device path", serialAdapter, "/dev/no-such-adapter", StatusCode::noDevice, ENOENT,
         "No such file or directory"},
        {"a file that is no serial port", serialAdapter, "/dev/null", StatusCode::ioError, ENOTTY,
         "Inappropriate ioctl for device"},
        {"missing optical port", [] { return std::make_unique<OpticalDriver>(); }, "com16", StatusCode::noDevice,
         ENOENT, "No such file or directory"},
        {"bad SocketCAN interface name", [] { return std::make_unique<SocketCanDriver>(); }, "socketcan:can/0",
         StatusCode::invalid, 0, "SocketCAN: \"socketcan:can/0\" is not a usable interface name"},
        {"empty SocketCAN interface name", [] { return std::make_unique<SocketCanDriver>(); },
         "socketcan:", StatusCode::invalid, 0, "SocketCAN: \"socketcan:\" is not a usable interface name"},
        {"USB serial number too long", [] { return std::make_unique<Usb2canDriver>(); }, "ED0123456789ABCDEFGHI",
         StatusCode::invalid, 0, ""},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CanDriver> driver = c.make();
        // Created after the driver and read right after Open, so it covers the output of the open
        // alone.
        ConsoleCapture console;
        const Status opened = driver->Open(c.device);
        EXPECT_EQ(console.Stop(), "");
        EXPECT_FALSE(opened.IsOk());
        EXPECT_EQ(opened.Code(), c.code);
        EXPECT_EQ(opened.SystemError(), c.systemError);
        EXPECT_EQ(opened.Text(), c.text);
        // A failed open must leave the driver closed; /dev/null matters most here, since that path
        // can be opened.
        EXPECT_FALSE(driver->IsOpen());
    }
}

TEST(CanDriverSendTelegram, SendsTheFrameMadeFromTheTelegram)
{
    // A read of element 0x000C at 0x180 from 0x680.
    ComfortTelegram t{{0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x17}};
    // The last two bytes hold the sum of the ten before them: 0x0d + 0x03 + 0x01 + 0xfa + 0x0c =
    // 0x0117. The first pair, 0x0d00, is twice the sender 0x680, and the second, 0x0301, is twice
    // the receiver 0x180 plus one.
    ASSERT_TRUE(ChecksumOk(t));
    RecordingDriver driver;
    EXPECT_TRUE(driver.SendTelegram(t));
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].canId, 0x680u);
    EXPECT_EQ(driver.sent[0].ReceiverId(), 0x180);
    EXPECT_EQ(driver.sent[0].ElementIndex(), 0x000C);

    driver.sendResult = false;
    EXPECT_FALSE(driver.SendTelegram(t));
}

// The same telegram with a sum one too high, 0x0118. The check comes before SendFrame, so the
// driver never sees a frame.
TEST(CanDriverSendTelegram, BadChecksumSendsNothing)
{
    ComfortTelegram t{{0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x18}};
    RecordingDriver driver;
    EXPECT_FALSE(driver.SendTelegram(t));
    EXPECT_TRUE(driver.sent.empty());
}

// The base SendFrame answers false, so a driver that does not override it reports every send as
// failed.
TEST(CanDriverDefaults, SendsNothing)
{
    SilentDriver driver;
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(driver.SendFrame(f));
}

}  // namespace
