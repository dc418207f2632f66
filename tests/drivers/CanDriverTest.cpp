#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "drivers/CanDriver.h"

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
    bool sendResult = true;
};

class SilentDriver : public CanDriver {
public:
    void Close() override {}
    bool IsOpen() override { return false; }
    bool ReceiveFrame(CanFrame&) override { return false; }
};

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
        driver.Open(c.text);
        EXPECT_STREQ(driver.DeviceName(), c.stored);
    }
}

TEST(CanDriverOpen, AcceptsAtMost122Characters)
{
    RecordingDriver driver;
    std::string longest(122, 'x');
    EXPECT_TRUE(driver.Open(longest.c_str()));
    EXPECT_EQ(driver.DeviceName(), longest);

    std::string tooLong(123, 'x');
    EXPECT_FALSE(driver.Open(tooLong.c_str()));
    EXPECT_STREQ(driver.DeviceName(), "");
}

TEST(CanDriverOpen, MissingOrEmptyTextLeavesNameEmpty)
{
    RecordingDriver driver;
    driver.Open("com5");
    EXPECT_FALSE(driver.Open(nullptr));
    EXPECT_STREQ(driver.DeviceName(), "");
    driver.Open("com5");
    EXPECT_FALSE(driver.Open(""));
    EXPECT_STREQ(driver.DeviceName(), "");
}

TEST(CanDriverSendTelegram, SendsTheFrameMadeFromTheTelegram)
{
    // A read of element 0x000C at 0x180 from 0x680.
    ComfortTelegram t{{0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x17}};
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

TEST(CanDriverSendTelegram, BadChecksumSendsNothing)
{
    ComfortTelegram t{{0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x18}};
    RecordingDriver driver;
    EXPECT_FALSE(driver.SendTelegram(t));
    EXPECT_TRUE(driver.sent.empty());
}

TEST(CanDriverDefaults, SendsNothing)
{
    SilentDriver driver;
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(driver.SendFrame(f));
}

}  // namespace
