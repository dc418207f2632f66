#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "FakeBusDriver.h"
#include "canserver/RequestEngine.h"
#include "canserver/BusReceiver.h"
#include "drivers/AsciiCanDriver.h"
#include "drivers/OpticalDriver.h"
#include "drivers/SerialByteLink.h"
#include "drivers/TcpByteLink.h"
#include "support/ConsoleCapture.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

CanFrame Numbered(uint32_t n)
{
    CanFrame f;
    f.Clear();
    f.canId = 0x100;
    f.length = 4;
    memcpy(f.data, &n, sizeof n);
    return f;
}

uint32_t NumberOf(const CanFrame& f)
{
    uint32_t n;
    memcpy(&n, f.data, sizeof n);
    return n;
}

// The ring alone: the test thread is producer and consumer, no thread runs.
class FrameRing : public testing::Test {
protected:
    void Put(uint32_t from, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            server.PutFrame(Numbered(from + i));
    }
    // Takes everything; the numbers in order.
    std::vector<uint32_t> TakeAll()
    {
        std::vector<uint32_t> numbers;
        CanFrame f;
        while (server.GetFrame(f))
            numbers.push_back(NumberOf(f));
        return numbers;
    }

    BusReceiver server;
};

TEST_F(FrameRing, EmptyRingLeavesTheOutputUntouched)
{
    CanFrame f;
    memset(&f, 0xA5, sizeof f);
    EXPECT_FALSE(server.GetFrame(f));
    CanFrame untouched;
    memset(&untouched, 0xA5, sizeof untouched);
    EXPECT_EQ(memcmp(&f, &untouched, sizeof f), 0);
}

TEST_F(FrameRing, FramesComeBackInOrder)
{
    Put(1, 3);
    CanFrame f;
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(server.GetFrame(f));
        EXPECT_EQ(NumberOf(f), n);
    }
    EXPECT_FALSE(server.GetFrame(f));
}

TEST_F(FrameRing, FullRingGivesUpTheOldestFrame)
{
    Put(0, BusReceiver::ringCapacity);
    auto numbers = TakeAll();
    ASSERT_EQ(numbers.size(), static_cast<size_t>(BusReceiver::ringCapacity - 1));
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(numbers.back(), static_cast<uint32_t>(BusReceiver::ringCapacity - 1));
}

TEST_F(FrameRing, HoldsCapacityMinusOneFrames)
{
    Put(0, BusReceiver::ringCapacity - 1);
    auto numbers = TakeAll();
    ASSERT_EQ(numbers.size(), static_cast<size_t>(BusReceiver::ringCapacity - 1));
    EXPECT_EQ(numbers.front(), 0u);
}

TEST_F(FrameRing, StaysFirstInFirstOutAcrossTheWrap)
{
    uint32_t next = 0;
    uint32_t expected = 0;
    CanFrame f;
    // 6000 in, 5000 out, three times: the indices pass the end of the ring.
    for (int round = 0; round < 3; ++round) {
        Put(next, 6000);
        next += 6000;
        for (int i = 0; i < 5000; ++i) {
            ASSERT_TRUE(server.GetFrame(f));
            ASSERT_EQ(NumberOf(f), expected++);
        }
    }
    auto rest = TakeAll();
    ASSERT_EQ(rest.size(), next - expected);
    for (uint32_t n : rest)
        ASSERT_EQ(n, expected++);
}

TEST(BusReceiverOpen, UnknownDeviceCreatesNoDriver)
{
    BusReceiver server;
    ConsoleCapture console;
    // A digit-first text that is no address: no name lookup, no driver kind.
    EXPECT_FALSE(server.Open("999.1.1.1").IsOk());
    EXPECT_EQ(server.Driver(), nullptr);
    EXPECT_EQ(server.GetDriverKind(), dk_unknown);
    CanFrame f;
    f.Clear();
    EXPECT_FALSE(server.SendFrame(f));
    ComfortTelegram t{};
    EXPECT_FALSE(server.SendTelegram(t));
    EXPECT_EQ(console.Text(), "");
    // A failed open cannot be repeated.
    EXPECT_FALSE(server.Open("999.1.1.1").IsOk());
}

TEST(BusReceiverOpen, SecondOpenFailsWithoutTouchingTheDriver)
{
    BusReceiver server;
    auto fake = std::make_unique<FakeBusDriver>();
    FakeBusDriver* driver = fake.get();
    server.AdoptDriver(std::move(fake));
    EXPECT_TRUE(server.Open("anything").IsOk());
    EXPECT_FALSE(server.Open("anything").IsOk());
    EXPECT_EQ(driver->opens, 1);
}

TEST(BusReceiverOpen, SecondOpenFailsAlsoAfterAFailedFirst)
{
    BusReceiver server;
    auto fake = std::make_unique<FakeBusDriver>();
    fake->openResult = false;
    FakeBusDriver* driver = fake.get();
    server.AdoptDriver(std::move(fake));
    EXPECT_FALSE(server.Open("anything").IsOk());
    driver->openResult = true;
    EXPECT_FALSE(server.Open("anything").IsOk());
    EXPECT_EQ(driver->opens, 1);
}

TEST(BusReceiverOpen, OpticalPresetIgnoresTheDeviceText)
{
    BusReceiver server;
    server.SetDriverKind(dk_optical);
    ConsoleCapture console;
    EXPECT_FALSE(server.Open("localhost").IsOk());
    EXPECT_EQ(server.GetDriverKind(), dk_optical);
    EXPECT_NE(dynamic_cast<OpticalDriver*>(server.Driver()), nullptr);
}

TEST(BusReceiverOpen, ComPrefixSelectsTheSerialAdapter)
{
    BusReceiver server;
    ConsoleCapture console;
    EXPECT_FALSE(server.Open("com99").IsOk());
    EXPECT_EQ(server.GetDriverKind(), dk_serial_adapter);
    auto* ascii = dynamic_cast<AsciiCanDriver*>(server.Driver());
    ASSERT_NE(ascii, nullptr);
    EXPECT_NE(dynamic_cast<SerialByteLink*>(&ascii->Link()), nullptr);
}

TEST(BusReceiverOpen, HostTextOpensTheTcpAdapter)
{
    VirtualControllers bus;
    VirtualTcpAdapter adapter(bus);
    ASSERT_TRUE(adapter.Start());
    BusReceiver server;
    EXPECT_TRUE(server.Open(adapter.Address().c_str()).IsOk());
    EXPECT_EQ(server.GetDriverKind(), dk_tcp_adapter);
    auto* ascii = dynamic_cast<AsciiCanDriver*>(server.Driver());
    ASSERT_NE(ascii, nullptr);
    EXPECT_NE(dynamic_cast<TcpByteLink*>(&ascii->Link()), nullptr);
}

TEST(BusReceiverThread, NumbersReceivedFramesFromZero)
{
    auto fake = std::make_unique<FakeBusDriver>();
    FakeBusDriver* driver = fake.get();
    BusReceiver server;
    server.AdoptDriver(std::move(fake));
    ASSERT_TRUE(server.Open("fake").IsOk());
    driver->Deliver(Numbered(7));
    driver->Deliver(Numbered(8));
    server.Start();
    std::vector<CanFrame> frames;
    ASSERT_TRUE(WaitUntil([&] {
        CanFrame f;
        while (server.GetFrame(f))
            frames.push_back(f);
        return frames.size() >= 2;
    }));
    EXPECT_EQ(frames[0].counter, 0u);
    EXPECT_EQ(NumberOf(frames[0]), 7u);
    EXPECT_EQ(frames[1].counter, 1u);
}

TEST(BusReceiverThread, DriverNotOpenStopsTheThread)
{
    auto fake = std::make_unique<FakeBusDriver>();
    fake->isOpen = false;
    BusReceiver server;
    server.AdoptDriver(std::move(fake));
    ASSERT_TRUE(server.Open("fake").IsOk());
    // Start returns once the thread has looked at the driver.
    server.Start();
    EXPECT_TRUE(server.IsStopRequested());
}

TEST(BusReceiverThread, WithoutDriverTheThreadStopsAtOnce)
{
    BusReceiver server;
    server.Start();
    EXPECT_TRUE(server.IsStopRequested());
}

TEST(BusReceiverThread, AClaimGetsOnlyWhatItAcceptsFromItsStartUntilTheStop)
{
    auto fake = std::make_unique<FakeBusDriver>();
    FakeBusDriver* driver = fake.get();
    BusReceiver server;
    server.AdoptDriver(std::move(fake));
    ASSERT_TRUE(server.Open("fake").IsOk());
    server.Start();

    driver->Deliver(Numbered(1));
    ASSERT_TRUE(WaitUntil([&] {
        CanFrame f;
        return server.GetFrame(f);
    }));
    server.PutFrame(Numbered(2));  // before the claim: never handed over
    BusReceiver::Claim claim(server, [](const CanFrame& f) { return NumberOf(f) % 2 == 1; });
    CanFrame f;
    // Nothing within the deadline.
    EXPECT_FALSE(claim.Wait(f, Deadline::In(20)));
    // Frames the test refuses are passed by; one that comes later ends a
    // wait without limit.
    std::thread bus([&] {
        driver->Deliver(Numbered(4));
        driver->Deliver(Numbered(5), 30);
    });
    ASSERT_TRUE(claim.Wait(f, Deadline::Never()));
    EXPECT_EQ(NumberOf(f), 5u);
    bus.join();
    // Handed over in time and taken late: still counts.
    server.PutFrame(Numbered(7));
    server.PutFrame(Numbered(9));
    ASSERT_TRUE(claim.Wait(f, Deadline::In(0)));
    EXPECT_EQ(NumberOf(f), 7u);
    ASSERT_TRUE(claim.Wait(f, Deadline::In(0)));
    EXPECT_EQ(NumberOf(f), 9u);
    // The ring's reader still gets every frame, claimed or not, in order.
    std::vector<uint32_t> stored;
    while (server.GetFrame(f))
        stored.push_back(NumberOf(f));
    EXPECT_EQ(stored, (std::vector<uint32_t>{2, 4, 5, 7, 9}));
    // The stop ends a wait without limit, and the receive thread with it.
    std::thread stopper([&] { server.RequestStop(); });
    EXPECT_FALSE(claim.Wait(f, Deadline::Never()));
    stopper.join();
    EXPECT_TRUE(server.WaitForStop(Deadline::Never()));
}

TEST(BusReceiverThread, TrafficDoesNotEndARest)
{
    BusReceiver server;
    std::atomic<bool> resting{true};
    std::thread bus([&] {
        for (uint32_t i = 0; resting; ++i)
            server.PutFrame(Numbered(i));
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.WaitForStop(Deadline::In(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    resting = false;
    bus.join();
}

TEST(BusReceiverThread, FrameSignalIsSetByEveryStoredFrame)
{
    BusReceiver server;
    EXPECT_FALSE(server.FrameSignal().Clear());
    server.PutFrame(Numbered(1));
    EXPECT_TRUE(server.FrameSignal().Clear());
    EXPECT_FALSE(server.FrameSignal().Clear());
}

TEST(BusReceiverThread, DestructorStopsTheThreadThenClosesAndDeletesTheDriver)
{
    std::string life;
    {
        auto fake = std::make_unique<FakeBusDriver>();
        FakeBusDriver* driver = fake.get();
        fake->lifeLog = &life;
        BusReceiver server;
        server.AdoptDriver(std::move(fake));
        ASSERT_TRUE(server.Open("fake").IsOk());
        server.Start();
        driver->Deliver(Numbered(1));
        ASSERT_TRUE(WaitUntil([&] {
            CanFrame f;
            return server.GetFrame(f);
        }));
        EXPECT_EQ(life, "");
    }
    EXPECT_EQ(life, "closed;destroyed;");
}

// An engine and its receiver destroyed just after the thread started: the
// thread must have ended before anything it uses is torn down (the thread
// sanitizer build sees a member go away under the thread). The short pause
// only lets the thread reach its body in most rounds.
TEST(BusReceiverThread, EngineAndReceiverDestroyedRightAfterStartEndTheThreadFirst)
{
    for (int round = 0; round < 50; ++round) {
        std::string life;
        {
            auto fake = std::make_unique<FakeBusDriver>();
            fake->lifeLog = &life;
            auto receiver = std::make_unique<BusReceiver>();
            receiver->AdoptDriver(std::move(fake));
            ASSERT_TRUE(receiver->Open("fake").IsOk());
            auto engine = std::make_unique<RequestEngine>(*receiver, RequestEngineOptions{});
            receiver->Start();
            std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
        }
        ASSERT_EQ(life, "closed;destroyed;") << "round " << round;
    }
}

}  // namespace
