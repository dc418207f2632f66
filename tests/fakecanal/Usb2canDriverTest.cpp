// The USB driver in-process against the fake CANAL library, which ctest puts
// on the library search path (LD_LIBRARY_PATH).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FakeCanalHooks.h"
#include "drivers/CanalLibrary.h"
#include "drivers/CanalMessage.h"
#include "drivers/Usb2canDriver.h"
#include "platform/SharedLibrary.h"
#include "support/WaitUntil.h"

namespace {

// Binding from several threads at once: every caller sees the library bound.
// Kept outside the fixture so that, run by itself, the binding really is
// done here for the first time.
TEST(CanalLibraryBinding, BindsOnceFromSeveralThreadsAtOnce)
{
    std::atomic<int> bound{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (LoadCanalLibrary().IsOk())
                ++bound;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bound.load(), 4);
    const CanalEntryPoints& api = CanalApi();
    EXPECT_NE(api.open, nullptr);
    EXPECT_NE(api.getStatus, nullptr);
}

class Usb2canDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The driver finds the fake by name through the search path; the
        // test then reaches the same loaded instance for its hooks.
        ASSERT_TRUE(LoadCanalLibrary().IsOk());
        ASSERT_TRUE(fake.Open(canalLibraryName));
        ASSERT_TRUE(fake.Bind("FakeCanalQueue", queue));
        ASSERT_TRUE(fake.Bind("FakeCanalLastOpen", lastOpen));
        ASSERT_TRUE(fake.Bind("FakeCanalLastSend", lastSend));
        ASSERT_TRUE(fake.Bind("FakeCanalCounts", counts));
        ASSERT_TRUE(fake.Bind("FakeCanalLastReceiveTimeout", lastReceiveTimeout));
        ASSERT_TRUE(fake.Bind("FakeCanalReset", reset));
        reset();
    }

    void TearDown() override
    {
        if (counts == nullptr)
            return;
        int unexpected = Counts().unexpected;
        EXPECT_EQ(unexpected, 0) << "the driver called an entry point it must leave alone";
    }

    struct CallCounts {
        int opens, closes;
        long receives;
        int unexpected;
    };
    CallCounts Counts()
    {
        CallCounts c{};
        counts(&c.opens, &c.closes, &c.receives, &c.unexpected);
        return c;
    }

    std::string LastOpen()
    {
        char text[256];
        lastOpen(text, sizeof text);
        return text;
    }

    CanFrame Received()
    {
        CanFrame f;
        f.Clear();
        // The record was queued before; one call must bring it.
        EXPECT_TRUE(driver.ReceiveFrame(f));
        return f;
    }

    SharedLibrary fake;
    FakeCanalQueueFn* queue = nullptr;
    FakeCanalLastOpenFn* lastOpen = nullptr;
    FakeCanalLastSendFn* lastSend = nullptr;
    FakeCanalCountsFn* counts = nullptr;
    FakeCanalLastReceiveTimeoutFn* lastReceiveTimeout = nullptr;
    FakeCanalResetFn* reset = nullptr;
    Usb2canDriver driver;
};

TEST_F(Usb2canDriverTest, OpensTheAdapterWithItsSerialNumberAndTheBusTiming)
{
    EXPECT_FALSE(driver.IsOpen());
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_EQ(LastOpen(), "ED012345; 0; 13; 2; 1; 100");
    EXPECT_STREQ(driver.DeviceName(), "ED012345");
}

TEST_F(Usb2canDriverTest, DeviceTextOfTwentyCharactersIsTakenAndOfTwentyOneRefused)
{
    struct Case {
        const char* text;
        bool opens;
    } cases[] = {
        {"ED0123456789ABCDEFGH", true},    // 20
        {"ED0123456789ABCDEFGHI", false},  // 21
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        reset();
        Usb2canDriver d;
        EXPECT_EQ(d.Open(c.text).IsOk(), c.opens);
        EXPECT_EQ(d.IsOpen(), c.opens);
        EXPECT_EQ(Counts().opens, c.opens ? 1 : 0) << "a refused text never reaches the library";
        if (c.opens) {
            EXPECT_EQ(LastOpen(), std::string(c.text) + "; 0; 13; 2; 1; 100");
        }
    }
}

TEST_F(Usb2canDriverTest, AdapterThatTheLibraryCannotOpenLeavesTheDriverClosed)
{
    EXPECT_FALSE(driver.Open("ED0REFUSE1").IsOk());
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_STREQ(driver.DeviceName(), "ED0REFUSE1");
    CanFrame f;
    f.Clear();
    f.length = 1;
    EXPECT_FALSE(driver.SendFrame(f));
}

TEST_F(Usb2canDriverTest, CloseEndsTheChannelOnceAndOpenClosesAnEarlierChannel)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    ASSERT_TRUE(driver.Open("ED054321").IsOk());
    EXPECT_EQ(Counts().closes, 1);
    EXPECT_EQ(LastOpen(), "ED054321; 0; 13; 2; 1; 100");
    driver.Close();
    driver.Close();
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(Counts().closes, 2);
    {
        Usb2canDriver d;
        ASSERT_TRUE(d.Open("ED012345").IsOk());
    }
    EXPECT_EQ(Counts().closes, 3) << "destroying an open driver closes it";
}

TEST_F(Usb2canDriverTest, FrameOfLengthThreeGoesOutAsCountThreeWithFiveZeroBytes)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    CanFrame f;
    f.Clear();
    f.canId = 0x680;
    f.length = 3;
    f.driverFlags = 0;
    const uint8_t bytes[8] = {0x31, 0x00, 0x0C, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    memcpy(f.data, bytes, 8);
    ASSERT_TRUE(driver.SendFrame(f));

    uint8_t record[canalMessageSize];
    uint32_t timeoutMs = 0;
    ASSERT_TRUE(lastSend(record, &timeoutMs));
    const uint8_t expected[canalMessageSize] = {0,    0,    0, 0, 0, 0, 0, 0, 0x80, 0x06, 0, 0, 3, 0x31,
                                                0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(record, record + canalMessageSize),
              std::vector<uint8_t>(expected, expected + canalMessageSize));
    EXPECT_EQ(timeoutMs, 20u);
}

TEST_F(Usb2canDriverTest, SendOnAClosedDriverReachesNoLibrary)
{
    CanFrame f;
    f.Clear();
    f.canId = 0x680;
    f.length = 7;
    EXPECT_FALSE(driver.SendFrame(f));
    uint8_t record[canalMessageSize];
    uint32_t timeoutMs = 0;
    EXPECT_FALSE(lastSend(record, &timeoutMs));
}

TEST_F(Usb2canDriverTest, TelegramIsSentAsItsFrame)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    // Read of element 0x000C at 0x180 from 0x680.
    ComfortTelegram t = {{0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x17}};
    ASSERT_TRUE(driver.SendTelegram(t));
    uint8_t record[canalMessageSize];
    uint32_t timeoutMs = 0;
    ASSERT_TRUE(lastSend(record, &timeoutMs));
    EXPECT_EQ(record[8] | record[9] << 8, 0x680);
    EXPECT_EQ(record[12], 7);
    // The fake controller 0x180 answers with its value 0x0045.
    CanFrame answer = Received();
    EXPECT_EQ(answer.canId, 0x180u);
    EXPECT_EQ(answer.Value(), 0x0045);
}

TEST_F(Usb2canDriverTest, ReceivedExtendedFrameKeepsTheLibrarysFlagAndIdentifier)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    uint8_t record[canalMessageSize] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0x01, 2, 0x11, 0x22};
    queue(record);
    CanFrame f = Received();
    EXPECT_EQ(f.driverFlags, 1u);
    EXPECT_EQ(f.canId, 0x01ABCDEFu);
    EXPECT_EQ(f.length, 2);
    EXPECT_EQ(f.data[0], 0x11);
    EXPECT_EQ(f.data[1], 0x22);
    EXPECT_EQ(f.counter, 0u);
    EXPECT_GT(f.day, 0) << "received frames carry the local time stamp";
}

TEST_F(Usb2canDriverTest, ReceivedCountAboveEightGivesEightBytesAndLengthEight)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    uint8_t record[canalMessageSize] = {0,  0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0,    0,
                                        12, 1, 2, 3, 4, 5, 6, 7, 8,    0x77, 0x77, 0x77};
    queue(record);
    CanFrame f = Received();
    EXPECT_EQ(f.length, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.data[i], i + 1);
}

TEST_F(Usb2canDriverTest, OverLongRecordFromTheBusIsCutToEightBytesAndTheAnswerFollows)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    CanFrame request;
    request.BuildRequest(0x680, 0x302, 0x0010);
    ASSERT_TRUE(driver.SendFrame(request));
    CanFrame garbled = Received();
    EXPECT_EQ(garbled.canId, 0x302u);
    EXPECT_EQ(garbled.length, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(garbled.data), 8), "LONGREC!");
    CanFrame answer = Received();
    EXPECT_TRUE(answer.SameElement(request));
    EXPECT_EQ(answer.Value(), 0x4321);
}

// A receive runs in a thread of its own, as the program's receive thread;
// the test waits for its result with a generous bound.
std::future<bool> ReceiveInTheBackground(Usb2canDriver& d, CanFrame& f)
{
    f.Clear();
    return std::async(std::launch::async, [&d, &f] { return d.ReceiveFrame(f); });
}

bool EndsWithin(std::future<bool>& result, int seconds)
{
    return result.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

// Long enough that a test would time out long before a receive ends by it.
constexpr uint32_t endlessMs = 10 * 60 * 1000;

TEST_F(Usb2canDriverTest, EmptyQueueWaitsInTheLibraryForTheReceiveLimit)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    CanFrame f;
    f.Clear();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(driver.ReceiveFrame(f));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(Usb2canDriver::defaultReceiveLimitMs));
    // One blocking call of the library, not a poll in a loop.
    EXPECT_EQ(Counts().receives, 1);
    EXPECT_EQ(lastReceiveTimeout(), Usb2canDriver::defaultReceiveLimitMs);
}

TEST_F(Usb2canDriverTest, AnswerArrivingDuringTheWaitEndsIt)
{
    Usb2canDriver patient(endlessMs);
    ASSERT_TRUE(patient.Open("ED012345").IsOk());
    CanFrame answer;
    std::future<bool> received = ReceiveInTheBackground(patient, answer);
    ASSERT_TRUE(WaitUntil([&] { return Counts().receives == 1; }, 30000));
    CanFrame request;
    request.BuildRequest(0x680, 0x180, 0x000C);
    ASSERT_TRUE(patient.SendFrame(request));
    ASSERT_TRUE(EndsWithin(received, 30));
    EXPECT_TRUE(received.get());
    EXPECT_EQ(answer.canId, 0x180u);
    EXPECT_EQ(answer.Value(), 0x0045);
    EXPECT_EQ(Counts().receives, 1) << "the one waiting call brought the answer";
    EXPECT_EQ(lastReceiveTimeout(), endlessMs);
}

// Without a frame a receive takes its whole limit, even when the library
// fails at once or is not asked at all, so the receive loop never spins.
TEST_F(Usb2canDriverTest, ReceiveWithoutAFrameTakesTheWholeLimit)
{
    struct Case {
        const char* what;
        const char* device;  // nullptr: never opened
        long libraryCalls;
    } cases[] = {
        {"closed driver", nullptr, 0},
        {"adapter gone, receive fails at once", "ED0GONE1", 1},
        {"quiet adapter", "ED012345", 1},
    };
    constexpr uint32_t limitMs = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        Usb2canDriver d(limitMs);
        if (c.device != nullptr) {
            ASSERT_TRUE(d.Open(c.device).IsOk());
        }
        CanFrame f;
        f.Clear();
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(d.ReceiveFrame(f));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(limitMs));
        EXPECT_EQ(Counts().receives, c.libraryCalls);
    }
}

// The stop of the receive thread: a receive that waits out its limit after
// the library failed ends at once, and every later one returns false without
// asking the library, until the next Open.
TEST_F(Usb2canDriverTest, CancelEndsTheWaitAndLaterReceivesUntilTheNextOpen)
{
    Usb2canDriver patient(endlessMs);
    ASSERT_TRUE(patient.Open("ED0GONE1").IsOk());
    CanFrame f;
    std::future<bool> received = ReceiveInTheBackground(patient, f);
    ASSERT_TRUE(WaitUntil([&] { return Counts().receives == 1; }, 30000));
    patient.CancelReceive();
    ASSERT_TRUE(EndsWithin(received, 30));
    EXPECT_FALSE(received.get());

    ASSERT_TRUE(patient.Open("ED012345").IsOk());
    uint8_t record[canalMessageSize] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0, 0, 1, 0x42};
    queue(record);
    patient.CancelReceive();
    f.Clear();
    EXPECT_FALSE(patient.ReceiveFrame(f));
    EXPECT_EQ(Counts().receives, 1) << "a cancelled receive does not ask the library";

    ASSERT_TRUE(patient.Open("ED012345").IsOk());
    f.Clear();
    EXPECT_TRUE(patient.ReceiveFrame(f)) << "the record that waited comes after the next Open";
    EXPECT_EQ(f.canId, 0x180u);
    EXPECT_EQ(f.data[0], 0x42);
}

TEST_F(Usb2canDriverTest, ClosedDriverReceivesNothingWithoutCallingTheLibrary)
{
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(driver.ReceiveFrame(f));
    EXPECT_EQ(Counts().receives, 0);
}

TEST_F(Usb2canDriverTest, ReceivingAndSendingRunSideBySide)
{
    ASSERT_TRUE(driver.Open("ED012345").IsOk());
    constexpr int requests = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::thread receiver([&] {
        while (!stop.load()) {
            CanFrame f;
            f.Clear();
            if (driver.ReceiveFrame(f) && f.canId == 0x180 && f.Value() == 0x0045)
                ++answers;
        }
    });
    int sent = 0;
    for (int i = 0; i < requests; ++i) {
        CanFrame request;
        request.BuildRequest(0x680, 0x180, 0x000C);
        if (driver.SendFrame(request))
            ++sent;
    }
    WaitUntil([&] { return answers.load() >= requests; }, 20000, 10);
    stop = true;
    receiver.join();
    EXPECT_EQ(sent, requests);
    EXPECT_EQ(answers.load(), requests);
}

}  // namespace
