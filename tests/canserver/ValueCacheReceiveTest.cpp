// The cache on the receive path: a display's reads and their answers on
// the bus fill it without a request of the gateway's, and the gateway's own
// answers and writes do too; in a simulation, its traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "FakeBusDriver.h"
#include "canserver/BusReceiver.h"
#include "canserver/RequestEngine.h"
#include "canserver/SimulatedBusTraffic.h"
#include "canserver/ValueCache.h"
#include "support/VirtualDisplay.h"
#include "support/WaitUntil.h"

namespace {

constexpr uint16_t aussentemp = 0x000C;
constexpr uint16_t speicheristtemp = 0x000E;
constexpr uint16_t kessel = 0x0011;
constexpr uint16_t sollwert = 0x0005;

class CacheOnTheBus : public testing::Test {
protected:
    void SetUp() override
    {
        bus.Add(0x180, {{aussentemp, 0x0032}, {speicheristtemp, 0x01C2}, {kessel, 0x0190}, {sollwert, 0x00C8}});
        auto fake = std::make_unique<FakeBusDriver>(&bus);
        driver = fake.get();
        receiver.AdoptDriver(std::move(fake));
        receiver.AddTap(cache);
        ASSERT_TRUE(receiver.Open("fake").IsOk());
        receiver.Start();
    }

    std::optional<uint16_t> Held(uint16_t index, HeardKind kind = HeardKind::answer) const
    {
        const auto found = cache.Lookup(0x180, index);
        if (!found || found->value.kind != kind)
            return std::nullopt;
        return found->value.value;
    }

    VirtualControllers bus;
    ValueCache cache;  // outlives the receiver
    FakeBusDriver* driver = nullptr;
    BusReceiver receiver;
};

TEST_F(CacheOnTheBus, TheDisplaysReadsFillItWithoutARequest)
{
    VirtualDisplay display(bus, [this](const CanFrame& frame) { driver->Deliver(frame); },
                           {0x301, 0x180, {aussentemp, speicheristtemp, kessel}, std::chrono::milliseconds(50)});
    display.Start();
    ASSERT_TRUE(display.WaitForRounds(1, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return cache.Size() == 3; }, 20000));
    EXPECT_EQ(Held(aussentemp), 0x0032);
    EXPECT_EQ(Held(speicheristtemp), 0x01C2);
    EXPECT_EQ(Held(kessel), 0x0190);
    // The display's own id is no controller: reads carry no value.
    const auto controllers = cache.Controllers();
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0].id, 0x180);

    // A changed value is there after the display's next round.
    bus.SetElement(0x180, aussentemp, 0x0040);
    const int seen = display.Rounds();
    ASSERT_TRUE(display.WaitForRounds(seen + 2, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return Held(aussentemp) == 0x0040; }, 20000));
    EXPECT_TRUE(driver->Sent().empty());
}

TEST_F(CacheOnTheBus, TheGatewaysOwnAnswersAndWritesCountAsWell)
{
    RequestEngine engine(receiver, {});
    ASSERT_EQ(engine.Read(0x180, speicheristtemp), std::optional<uint16_t>(0x01C2));
    ASSERT_TRUE(WaitUntil([&] { return Held(speicheristtemp) == 0x01C2; }, 20000));
    // A write that the controller then confirms: the read-back's answer
    // replaces what it was told.
    EXPECT_EQ(engine.WriteVerified(0x180, sollwert, 0x00D2), RequestEngine::WriteOutcome::confirmed);
    ASSERT_TRUE(WaitUntil([&] { return Held(sollwert) == 0x00D2; }, 20000));
    // A write nobody confirms stays a write: to a controller that is silent.
    bus.Add(0x601, {});
    bus.SetSilent(0x601, true);
    EXPECT_EQ(engine.WriteVerified(0x601, sollwert, 0x00B4), RequestEngine::WriteOutcome::unconfirmed);
    const auto told = cache.Lookup(0x601, sollwert);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->value.value, 0x00B4);
    EXPECT_EQ(told->value.kind, HeardKind::write);
}

// A cut answer to the display is no value; a whole one later is.
TEST_F(CacheOnTheBus, ACutAnswerIsNotTaken)
{
    bus.SetAnswerLength(0x180, 5);
    VirtualDisplay display(bus, [this](const CanFrame& frame) { driver->Deliver(frame); },
                           {0x301, 0x180, {aussentemp}, std::chrono::milliseconds(50)});
    display.Start();
    ASSERT_TRUE(display.WaitForRounds(2, std::chrono::seconds(20)));
    // Every frame the display delivered has reached the taps once a frame
    // delivered after them has.
    driver->Deliver(VirtualControllers::MakeAnswer(0x180, 0x301, kessel, 0x0190));
    ASSERT_TRUE(WaitUntil([&] { return Held(kessel).has_value(); }, 20000));
    EXPECT_FALSE(Held(aussentemp));
    bus.SetAnswerLength(0x180, std::nullopt);
    const int seen = display.Rounds();
    ASSERT_TRUE(display.WaitForRounds(seen + 2, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return Held(aussentemp) == 0x0032; }, 20000));
}

// Answers every read with its index plus one, as the simulated controllers
// would with their table.
class IndexPlusOne final : public TelegramAnswerer {
public:
    ComfortTelegram Answer(const ComfortTelegram& request) override
    {
        ComfortTelegram reply = request;
        CanFrame frame;
        frame.Clear();
        if (ClassifyRequest(request) != rq_read || !TelegramToFrame(request, frame)) {
            MakeReply(reply, true);
            return reply;
        }
        const auto index = static_cast<uint16_t>(frame.ElementIndex());
        const CanFrame answer =
            VirtualControllers::MakeAnswer(static_cast<uint16_t>(frame.ReceiverId()),
                                           static_cast<uint16_t>(frame.canId), index, static_cast<uint16_t>(index + 1));
        FrameToTelegram(answer, reply);
        return reply;
    }
};

TEST(CacheOfASimulation, TheSimulatedTrafficFillsIt)
{
    IndexPlusOne simulated;
    ValueCache cache;
    SimulatedBusTraffic traffic(simulated, cache, nullptr);
    struct Case {
        const char* name;
        CanFrame request;
        uint16_t controller;
        uint16_t index;
        uint16_t value;
        HeardKind kind;
    };
    const Case cases[] = {
        {"a read's answer", VirtualControllers::MakeRead(0x680, 0x180, aussentemp), 0x180, aussentemp, aussentemp + 1,
         HeardKind::answer},
        {"a write as told", VirtualControllers::MakeWrite(0x680, 0x601, sollwert, 0x00D2), 0x601, sollwert, 0x00D2,
         HeardKind::write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComfortTelegram request;
        ASSERT_TRUE(FrameToTelegram(c.request, request));
        traffic.Answer(request);
        const auto found = cache.Lookup(c.controller, c.index);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->value.value, c.value);
        EXPECT_EQ(found->value.kind, c.kind);
    }
    EXPECT_EQ(cache.Size(), 2u);
}

}  // namespace
