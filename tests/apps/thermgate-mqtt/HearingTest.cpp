// Values heard on the bus: thermgate-mqtt between a real broker and
// thermgate on the tests' virtual network adapter, a virtual display
// reading elements of 0x180 on the bus beside it. With monitor_port the
// bridge takes the display's answers for its own reads; the adapter's wire
// shows every request thermgate sent, so the bridge's own reads are counted
// there (the display's go to the controllers without passing it).
#include "BridgeFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "support/EstablishedPort.h"
#include "support/VirtualDisplay.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t controller = 0x180;
constexpr uint16_t displayId = 0x301;

// The display reads three of them; the bridge reads them at these intervals.
struct TestElement {
    const char* name;
    uint16_t index;
    int interval;
    bool displayed;
};
constexpr TestElement outside{"AUSSENTEMP", 0x000C, 4, true};
constexpr TestElement tank{"SPEICHERISTTEMP", 0x000E, 4, true};
constexpr TestElement room{"RAUMISTTEMP", 0x0011, 600, true};
// Not displayed: the bridge's own schedule, the test's clock.
constexpr TestElement flowReturn{"RUECKLAUFISTTEMP", 0x0016, 4, false};
constexpr TestElement collector{"SAMMLERISTTEMP", 0x000D, 600, false};
const TestElement allElements[] = {outside, tank, room, flowReturn, collector};

std::string Topic(const TestElement& element)
{
    return std::string("thermgate/t/180/") + element.name;
}

class HearingTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        std::map<uint16_t, uint16_t> values;
        for (const TestElement& element : allElements)
            values[element.index] = 200;
        bus.Add(controller, values);
        ASSERT_TRUE(adapter.Start());
        ASSERT_TRUE(StartBroker());
    }

    // thermgate on the adapter, with a monitor port when asked; the
    // bridge with or without it. False when one does not start.
    bool StartPrograms(bool monitor)
    {
        std::vector<std::string> words = {"--reply-timeout", "1000"};
        if (monitor)
            words.insert(words.end(), {"--monitor-port", "0"});
        words.push_back(adapter.Address());
        if (!StartServerOn(words))
            return false;
        std::string serverExtra;
        if (monitor) {
            if (!server->WaitForOutput("monitor established: "))
                return false;
            const uint16_t monitorPort = EstablishedPort(server->Output(), "monitor established: ");
            if (monitorPort == 0)
                return false;
            serverExtra = "monitor_port = " + std::to_string(monitorPort) + "\nstatistics_interval = 1\n";
        }
        std::string elements;
        for (const TestElement& element : allElements)
            elements += std::string("[[element]]\ncontroller = 0x180\nelement = \"") + element.name +
                        "\"\ninterval = " + std::to_string(element.interval) + "\n\n";
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(elements, "", serverExtra));
    }

    // thermgate's reads of the element on the wire from the line event from on.
    size_t WireReads(const TestElement& element, size_t from = 0) const
    {
        const std::vector<AsciiAdapterProtocol::FrameEvent> events = adapter.FrameEvents();
        size_t count = 0;
        for (size_t i = from; i < events.size(); ++i)
            count += ReadIndex(events[i].line, controller) == element.index ? 1 : 0;
        return count;
    }

    // The element's messages from the probe's message from on.
    std::vector<MqttMessage> Published(const TestElement& element, size_t from = 0) const
    {
        const std::vector<MqttMessage> all = probe->Messages();
        std::vector<MqttMessage> found;
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].topic == Topic(element))
                found.push_back(all[i]);
        }
        return found;
    }

    // Every element published once (the start's reads), and the monitor
    // connection's first statistics (it takes frames from then on).
    void WaitForTheStart(bool monitor)
    {
        for (const TestElement& element : allElements)
            ASSERT_TRUE(probe->WaitFor(Topic(element), "20.0", 0, 60000)) << element.name;
        if (monitor) {
            ASSERT_TRUE(probe->WaitFor("thermgate/t/bridge/bus_load", nullptr, 0, 60000));
        }
    }

    void StartDisplay()
    {
        display.Start();
        ASSERT_TRUE(display.WaitForRounds(1, std::chrono::seconds(60)));
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
    VirtualDisplay display{bus,
                           VirtualDisplay::IntoAdapter(adapter),
                           {displayId, controller, {outside.index, tank.index, room.index}, std::chrono::seconds(1)}};
};

}  // namespace

// The display reads three elements every second: the bridge publishes each
// when it changed and otherwise once per its interval, and reads none of
// them itself, while it reads the fourth on its schedule.
TEST_F(HearingTest, WithTheMonitorPortTheDisplaysAnswersAreTheBridgesReads)
{
    ASSERT_TRUE(StartPrograms(true));
    ASSERT_NO_FATAL_FAILURE(WaitForTheStart(true));
    ASSERT_NO_FATAL_FAILURE(StartDisplay());

    // From here on every read of a displayed element is heard: its next
    // own read has moved an interval on with each one. A changed value is
    // published at once, even that of the element read every 600 s.
    bus.SetElement(controller, room.index, 215);
    ASSERT_TRUE(probe->WaitFor(Topic(room), "21.5", 0, 60000));
    const size_t from = adapter.FrameEvents().size();
    const size_t messagesFrom = probe->Count();
    const int roundsFrom = display.Rounds();
    bus.SetElement(controller, outside.index, 185);
    ASSERT_TRUE(probe->WaitFor(Topic(outside), "18.5", messagesFrom, 60000));

    // Three intervals of the bridge's own schedule.
    const size_t ownBefore = WireReads(flowReturn, from);
    ASSERT_TRUE(WaitUntil([&] { return WireReads(flowReturn, from) >= ownBefore + 3; }, 120000));
    EXPECT_GE(display.Rounds(), roundsFrom + 5) << "the display read on meanwhile";

    for (const TestElement& element : {outside, tank, room})
        EXPECT_EQ(WireReads(element, from), 0u) << element.name << " read by the bridge although heard";

    // Unchanged, a heard element at 4 s is published no more often than
    // that (the display's answers come every second); the 600 s one not
    // at all.
    for (const TestElement& element : {outside, tank}) {
        const std::vector<MqttMessage> messages = Published(element, messagesFrom);
        EXPECT_GE(messages.size(), 2u) << element.name << " published once per interval";
        for (size_t i = 1; i < messages.size(); ++i) {
            if (messages[i].payload != messages[i - 1].payload)
                continue;
            EXPECT_GE(messages[i].arrived - messages[i - 1].arrived,
                      std::chrono::seconds(element.interval) - std::chrono::milliseconds(500))
                << element.name << ": the same value again within its interval";
        }
    }
    EXPECT_TRUE(Published(room, messagesFrom).empty()) << "the 600 s element published without a change";
    EXPECT_EQ(probe->Last("thermgate/t/180/status"), "online");
}

// Without monitor_port the same display changes nothing: the bridge reads
// every element on its schedule and hears no change of one.
TEST_F(HearingTest, WithoutTheMonitorPortTheBridgeReadsOnItsSchedule)
{
    ASSERT_TRUE(StartPrograms(false));
    ASSERT_NO_FATAL_FAILURE(WaitForTheStart(false));
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    bus.SetElement(controller, room.index, 215);
    const size_t from = adapter.FrameEvents().size();
    ASSERT_TRUE(display.WaitForRounds(display.Rounds() + 2, std::chrono::seconds(60)));

    ASSERT_TRUE(WaitUntil(
        [&] { return WireReads(outside, from) >= 3 && WireReads(tank, from) >= 3 && WireReads(flowReturn, from) >= 3; },
        120000));
    EXPECT_EQ(WireReads(room, from), 0u);
    EXPECT_EQ(probe->Last(Topic(room)), "20.0") << "a change that only the display read was published";
}

// Frames that are no answer to take: a truncated answer for an element,
// and a whole answer addressed to the bridge's own id (the answer to a
// read of its own would come through the telegram server). A whole answer
// for another element, sent after them, is taken: by then they were passed
// by.
TEST_F(HearingTest, ATruncatedAnswerOrOneToTheBridgesOwnIdIsNotTaken)
{
    ASSERT_TRUE(StartPrograms(true));
    ASSERT_NO_FATAL_FAILURE(WaitForTheStart(true));
    const size_t messagesFrom = probe->Count();
    const uint8_t high = static_cast<uint8_t>(collector.index >> 8);
    const uint8_t low = static_cast<uint8_t>(collector.index & 0xFF);
    // To 0x301: type 2 in byte 0 with the receiver's high bits, then its low ones.
    const uint8_t to0 = static_cast<uint8_t>(((displayId >> 7) << 4) | 2);
    const uint8_t to1 = static_cast<uint8_t>(displayId & 0x7F);
    for (const std::vector<uint8_t>& data : {
             std::vector<uint8_t>{to0, to1, 0xFA, high, low},                   // cut after the index
             std::vector<uint8_t>{to0, to1, 0xFA, high, low, 0x01},             // cut inside the value
             std::vector<uint8_t>{to0, to1, 0xFA, high},                        // cut inside the index
             std::vector<uint8_t>{to0, to1, 0xFA, high, low, 0x01, 0x2C, 0x00}  // 8 bytes: no element frame
         })
        adapter.Inject(AsciiAdapterProtocol::LineOf(VirtualControllers::MakeFrame(controller, data)));
    adapter.Inject(
        AsciiAdapterProtocol::LineOf(VirtualControllers::MakeAnswer(controller, pc_can_id, collector.index, 300)));
    adapter.Inject(
        AsciiAdapterProtocol::LineOf(VirtualControllers::MakeAnswer(controller, displayId, room.index, 199)));

    ASSERT_TRUE(probe->WaitFor(Topic(room), "19.9", messagesFrom, 60000));
    EXPECT_TRUE(Published(collector, messagesFrom).empty()) << Published(collector, messagesFrom).front().payload;
    EXPECT_EQ(probe->Last(Topic(collector)), "20.0");
}
