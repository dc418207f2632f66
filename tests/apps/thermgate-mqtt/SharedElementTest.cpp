// An element that several entities are built from: the climate's mode is
// also the operating mode's select, its day set point also a number. A set
// through one of them is what every one of them shows from then on, not
// only once the element's own (long) interval has come round again, and a
// read of another part of the climate (its room temperature, read often)
// does not bring back what the controller held before the set.
#include "ClimateParts.h"
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using Json = nlohmann::json;

const std::string modeTopic = "thermgate/t/301/PROGRAMMSCHALTER";
const std::string dayTopic = "thermgate/t/301/RAUMSOLLTEMP_I";

std::string Element(const char* name, int interval, const std::string& keys = "")
{
    return std::string("[[element]]\ncontroller = 0x301\nelement = \"") + name +
           "\"\ninterval = " + std::to_string(interval) + "\n" + keys + "\n";
}

const std::string setPoint = "writable = true\nmin = 10\nmax = 30\nstep = 0.5\n";

// The room temperature every second, the rest once an hour: within a test
// only the room temperature is read again.
const std::string installation = Element("RAUMISTTEMP", 1) + Element("RAUMSOLLTEMP_I", 3600, setPoint) +
                                 Element("RAUMSOLLTEMP_NACHT", 3600, setPoint) +
                                 Element("PROGRAMMSCHALTER", 3600, "writable = true\n") +
                                 "[[controller]]\nid = 0x301\nclimate = true\n";

class SharedElementTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        bus.Add(circuit, {{roomIndex, 205}, {dayIndex, 210}, {setbackIndex, 170}, {modeIndex, 0x0200}});
        ASSERT_TRUE(adapter.Start());
    }

    bool StartOnBus(const std::string& extra)
    {
        if (!StartBroker() || !StartServerOn({"--reply-timeout", "1000", adapter.Address()}))
            return false;
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(installation, extra));
    }

    // The first climate state from position from on that matches, or null.
    Json ClimateState(size_t from, const std::function<bool(const Json&)>& wanted)
    {
        const int at = probe->WaitForMessage(
            [&](const MqttMessage& message) {
                if (message.topic != climateTopic + "/state")
                    return false;
                const Json state = Json::parse(message.payload, nullptr, false);
                return !state.is_discarded() && wanted(state);
            },
            from, 30000);
        return at < 0 ? Json() : Json::parse(probe->Messages()[static_cast<size_t>(at)].payload);
    }

    // The climate state after the room temperature was read again: the
    // room temperature changes on the bus, and the state that shows it is
    // one the bridge made from a read after the change.
    Json StateAfterRoomRead(uint16_t room)
    {
        const size_t from = probe->Count();
        bus.SetElement(circuit, roomIndex, room);
        return ClimateState(from, [&](const Json& state) { return state.value("current", 0.0) == room / 10.0; });
    }

    // Sets through the topic and waits for the result on resultTopic.
    Json Set(const std::string& setTopic, const std::string& resultTopic, const std::string& payload)
    {
        const size_t from = probe->Count();
        if (!probe->Publish(setTopic, payload))
            return Json();
        const int at = probe->WaitForMessage([&](const MqttMessage& message) { return message.topic == resultTopic; },
                                             from, 30000);
        return at < 0 ? Json() : Json::parse(probe->Messages()[static_cast<size_t>(at)].payload, nullptr, false);
    }

    uint16_t Held(uint16_t index) const { return bus.Element(circuit, index).value_or(0xFFFF); }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

TEST_F(SharedElementTest, ASetThroughOneEntityIsShownByEveryEntityOfTheElement)
{
    ASSERT_TRUE(StartOnBus("write_interval = 0"));
    ASSERT_FALSE(ClimateState(0, [](const Json& state) { return state.value("mode", "") == "auto"; }).is_null());

    // The climate's mode: the select shows it without a read of its own.
    size_t from = probe->Count();
    Json result = Set(climateTopic + "/mode/set", climateTopic + "/result", "heat");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    ASSERT_EQ(Held(modeIndex), 0x0300);
    EXPECT_TRUE(probe->WaitFor(modeTopic, "Tagbetrieb", from));
    EXPECT_TRUE(probe->WaitFor(modeTopic + "/state", "Tagbetrieb", from));
    // The room temperature's next read keeps the mode that was written.
    Json state = StateAfterRoomRead(211);
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state.value("mode", ""), "heat") << state.dump();
    EXPECT_EQ(state.value("preset", ""), "comfort") << state.dump();

    // The select's mode and the number's set point: the climate shows them.
    result = Set(modeTopic + "/set", modeTopic + "/result", "Absenkbetrieb");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    state = StateAfterRoomRead(212);
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state.value("preset", ""), "eco") << state.dump();
    EXPECT_EQ(state.value("target", 0.0), 17.0) << state.dump();
    result = Set(modeTopic + "/set", modeTopic + "/result", "Tagbetrieb");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    result = Set(dayTopic + "/set", dayTopic + "/result", "22.5");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    ASSERT_EQ(Held(dayIndex), 225);
    state = StateAfterRoomRead(213);
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state.value("preset", ""), "comfort") << state.dump();
    EXPECT_EQ(state.value("target", 0.0), 22.5) << state.dump();
}

TEST_F(SharedElementTest, AHeldTargetGoesToTheSetPointOfTheModeWrittenBeforeIt)
{
    ASSERT_TRUE(StartOnBus("write_interval = 5"));
    ASSERT_FALSE(ClimateState(0, [](const Json& state) { return state.value("mode", "") == "auto"; }).is_null());
    Json result = Set(climateTopic + "/preset/set", climateTopic + "/result", "eco");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    ASSERT_EQ(Held(modeIndex), 0x0400);
    // The interval is the element's: a write of the setback set point
    // first, so that the next one is held.
    result = Set(climateTopic + "/temperature/set", climateTopic + "/result", "17.5");
    ASSERT_EQ(result.value("ok", false), true) << result.dump();
    ASSERT_EQ(Held(setbackIndex), 175);
    // Held for the write interval, while the room temperature is read
    // again and again.
    const size_t from = probe->Count();
    result = Set(climateTopic + "/temperature/set", climateTopic + "/result", "18.2");
    ASSERT_EQ(result.value("queued", false), true) << result.dump();
    // The result of the write, once every write of the set is made.
    const int written = probe->WaitForMessage(
        [&](const MqttMessage& message) {
            return message.topic == climateTopic + "/result" && message.payload.find("queued") == std::string::npos;
        },
        from, 60000);
    ASSERT_GE(written, 0);
    // Written to the setback set point only: the day one is untouched.
    EXPECT_EQ(Held(setbackIndex), 180);
    EXPECT_EQ(Held(dayIndex), 210);
    EXPECT_EQ(bus.WriteCount(circuit, dayIndex), 0);
    const Json state = StateAfterRoomRead(214);
    ASSERT_FALSE(state.is_null());
    EXPECT_EQ(state.value("preset", ""), "eco") << state.dump();
    EXPECT_EQ(state.value("target", 0.0), 18.0) << state.dump();
}

}  // namespace
