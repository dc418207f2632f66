// The climate and water heater as Home Assistant meets them: thermgate-mqtt
// between a real broker and thermgate on the tests' virtual network
// adapter, whose controllers hold what the bridge writes. Sets go to the
// topics the discovery configs name; the test reads the controllers'
// elements and the states the bridge publishes.
#include "ClimateParts.h"
#include "BridgeFixture.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;

constexpr uint16_t storeIndex = 0x000e;   // SPEICHERISTTEMP
constexpr uint16_t targetIndex = 0x0013;  // EINSTELL_SPEICHERSOLLTEMP
constexpr uint16_t ecoIndex = 0x027e;     // WW_ECO

const std::string waterHeaterTopic = "thermgate/t/301/water_heater";

std::string Element(const char* name, const std::string& keys = "")
{
    // Read once at the start: the test asks for the rest with /get.
    return std::string("[[element]]\ncontroller = 0x301\nelement = \"") + name + "\"\ninterval = 3600\n" + keys + "\n";
}

const std::string setPoint = "writable = true\nmin = 10\nmax = 30\nstep = 0.5\n";

const std::string installation =
    Element("RAUMISTTEMP") + Element("RAUMSOLLTEMP_I", setPoint) + Element("RAUMSOLLTEMP_NACHT", setPoint) +
    Element("PROGRAMMSCHALTER", "writable = true\n") + Element("SPEICHERISTTEMP") +
    Element("EINSTELL_SPEICHERSOLLTEMP", "writable = true\nmin = 10\nmax = 60\nstep = 0.5\n") + Element("WW_ECO") +
    "[[controller]]\nid = 0x301\nname = \"Heat pump\"\nmanufacturer = \"Maker\"\nmodel = \"WPL 10\"\n"
    "climate = true\nwater_heater = true\n";

class ClimateTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        // 0x601's device id identifies the installation when thermgate starts.
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        bus.Add(circuit, {{roomIndex, 205},
                          {dayIndex, 210},
                          {setbackIndex, 170},
                          {modeIndex, 0x0200},
                          {storeIndex, 481},
                          {targetIndex, 500},
                          {ecoIndex, 0}});
        ASSERT_TRUE(adapter.Start());
    }

    // Broker, thermgate on the adapter, probe and bridge; extra lines go
    // before the tables.
    bool StartOnBus(const std::string& extra)
    {
        if (!StartBroker() || !StartServerOn({"--reply-timeout", "1000", adapter.Address()}))
            return false;
        probe = std::make_unique<MqttProbe>();
        return probe->Connect(brokerPort) && StartBridge(WriteConfig(installation, extra));
    }

    // The next message on the topic from position from on that matches,
    // parsed; null after the time.
    Json NextJson(const std::string& topic, size_t from, const std::function<bool(const Json&)>& wanted)
    {
        const int at = probe->WaitForMessage(
            [&](const MqttMessage& message) {
                if (message.topic != topic)
                    return false;
                const Json object = Json::parse(message.payload, nullptr, false);
                return !object.is_discarded() && wanted(object);
            },
            from, 30000);
        return at < 0 ? Json() : Json::parse(probe->Messages()[static_cast<size_t>(at)].payload);
    }

    // The next result of the entity's commands.
    Json NextResult(const std::string& entityTopic, size_t from)
    {
        return NextJson(entityTopic + "/result", from, [](const Json&) { return true; });
    }

    // The next state of the entity with that key's value.
    Json NextState(const std::string& entityTopic, size_t from, const char* key, const Json& value)
    {
        return NextJson(entityTopic + "/state", from,
                        [&](const Json& state) { return state.value(key, Json()) == value; });
    }

    // Sets the property and waits for the set's result.
    Json Set(const std::string& entityTopic, const std::string& property, const std::string& payload)
    {
        const size_t from = probe->Count();
        if (!probe->Publish(entityTopic + "/" + property + "/set", payload))
            return Json();
        return NextResult(entityTopic, from);
    }

    uint16_t Held(uint16_t index) const { return bus.Element(circuit, index).value_or(0xFFFF); }

    // Every message on the topic from position from on, parsed.
    std::vector<Json> JsonsOn(const std::string& topic, size_t from) const
    {
        std::vector<Json> found;
        const std::vector<MqttMessage> messages = probe->Messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (messages[i].topic == topic)
                found.push_back(Json::parse(messages[i].payload, nullptr, false));
        }
        return found;
    }

    // The next attributes of the entity whose last_result is the given one.
    Json NextAttributes(const std::string& entityTopic, size_t from, const std::string& lastResult)
    {
        return NextJson(entityTopic + "/attributes", from,
                        [&](const Json& attributes) { return attributes.value("last_result", Json()) == lastResult; });
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter{bus};
};

TEST_F(ClimateTest, EachModeAndPresetSetThroughMqttWritesItsProgramSwitchValue)
{
    ASSERT_TRUE(StartOnBus("write_interval = 0"));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    struct Case {
        const char* property;
        const char* payload;
        uint16_t written;
        const char* mode;
        const char* preset;
    };
    // Each differs from the one before, so that each is written.
    const Case cases[] = {
        {"mode", "heat", 0x0300, "heat", "comfort"},      {"mode", "off", 0x0500, "off", "none"},
        {"mode", "auto", 0x0200, "auto", "none"},         {"preset", "eco", 0x0400, "heat", "eco"},
        {"preset", "comfort", 0x0300, "heat", "comfort"}, {"preset", "standby", 0x0100, "off", "standby"},
        {"preset", "none", 0x0500, "off", "none"},        {"preset", "eco", 0x0400, "heat", "eco"},
        {"preset", "none", 0x0300, "heat", "comfort"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.property) + " " + test.payload);
        const size_t from = probe->Count();
        const int writesBefore = bus.WriteCount(circuit, modeIndex);
        const Json result = Set(climateTopic, test.property, test.payload);
        ASSERT_EQ(result.value("ok", false), true) << result.dump();
        EXPECT_EQ(Held(modeIndex), test.written);
        EXPECT_EQ(bus.WriteCount(circuit, modeIndex), writesBefore + 1);
        const Json state = NextState(climateTopic, from, "mode", test.mode);
        EXPECT_EQ(state.value("preset", ""), test.preset) << state.dump();
    }
    // Emergency operation is never offered: refused, nothing written.
    const int writesBefore = bus.WriteCount(circuit, modeIndex);
    const Json refused = Set(climateTopic, "mode", "Notbetrieb");
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_EQ(bus.WriteCount(circuit, modeIndex), writesBefore);
}

TEST_F(ClimateTest, EachControllerModeIsShownAsItsModeAndPreset)
{
    ASSERT_TRUE(StartOnBus(""));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    struct Case {
        uint16_t mode;
        Json mode_shown;
        const char* preset;
        double target;
        const char* controllerMode;
    };
    const Case cases[] = {
        {0x0300, "heat", "comfort", 21.0, "Tagbetrieb"}, {0x0400, "heat", "eco", 17.0, "Absenkbetrieb"},
        {0x0500, "off", "none", 21.0, "Warmwasser"},     {0x0100, "off", "standby", 21.0, "Bereitschaft"},
        {0x0000, "heat", "none", 21.0, "Notbetrieb"},    {0x0600, nullptr, "none", 21.0, "0x0600"},
        {0x0200, "auto", "none", 21.0, "Automatik"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.controllerMode);
        bus.SetElement(circuit, modeIndex, test.mode);
        const size_t from = probe->Count();
        ASSERT_TRUE(probe->Publish(climateTopic + "/get", ""));
        const Json attributes = NextJson(climateTopic + "/attributes", from, [&](const Json& object) {
            return object.value("controller_mode", "") == test.controllerMode;
        });
        EXPECT_FALSE(attributes.is_null());
        const Json state = Json::parse(probe->Last(climateTopic + "/state"));
        EXPECT_EQ(state["mode"], test.mode_shown);
        EXPECT_EQ(state["preset"], test.preset);
        EXPECT_EQ(state["target"], test.target);
        EXPECT_EQ(state["current"], 20.5);
    }
    // No room sensor: the current temperature is unknown.
    bus.SetElement(circuit, roomIndex, 0x8000);
    const size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(climateTopic + "/get", ""));
    EXPECT_FALSE(NextState(climateTopic, from, "current", nullptr).is_null());
}

TEST_F(ClimateTest, ATargetOffTheGridIsRoundedAndWrittenToTheSetPointTheModeHeatsTo)
{
    ASSERT_TRUE(StartOnBus("write_interval = 0"));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    Json result = Set(climateTopic, "temperature", "21.3");
    EXPECT_EQ(result, Json({{"ok", true}, {"value", "rounded to 21.5"}}));
    EXPECT_EQ(Held(dayIndex), 215);
    EXPECT_EQ(Held(setbackIndex), 170);

    // In setback the target is the setback set point.
    ASSERT_EQ(Set(climateTopic, "preset", "eco").value("ok", false), true);
    const size_t from = probe->Count();
    result = Set(climateTopic, "temperature", "18.2");
    EXPECT_EQ(result.value("value", ""), "rounded to 18.0") << result.dump();
    EXPECT_EQ(Held(setbackIndex), 180);
    EXPECT_EQ(Held(dayIndex), 215);
    EXPECT_FALSE(NextState(climateTopic, from, "target", 18.0).is_null());

    // Outside min and max: refused, nothing written.
    const int writes = bus.WriteCount(circuit, setbackIndex);
    result = Set(climateTopic, "temperature", "35");
    EXPECT_EQ(result.value("ok", true), false) << result.dump();
    EXPECT_EQ(bus.WriteCount(circuit, setbackIndex), writes);
}

TEST_F(ClimateTest, AHeldTargetIsShownAtOnceAndWrittenWhenTheIntervalHasPassed)
{
    ASSERT_TRUE(StartOnBus("write_interval = 10"));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    ASSERT_EQ(Set(climateTopic, "temperature", "21.5").value("ok", false), true);
    const size_t from = probe->Count();
    const Json held = Set(climateTopic, "temperature", "22");
    EXPECT_EQ(held.value("queued", false), true) << held.dump();
    // The card does not jump back to what the controller holds.
    EXPECT_FALSE(NextState(climateTopic, from, "target", 22.0).is_null());
    EXPECT_EQ(Held(dayIndex), 215);
    EXPECT_TRUE(WaitUntil([&] { return Held(dayIndex) == 220; }, 60000));
}

TEST_F(ClimateTest, TheWaterHeatersTargetIsRoundedAndItsEcoModeWritesWwEco)
{
    ASSERT_TRUE(StartOnBus("write_interval = 0"));
    ASSERT_FALSE(NextState(waterHeaterTopic, 0, "mode", "heat_pump").is_null());
    size_t from = probe->Count();
    Json result = Set(waterHeaterTopic, "temperature", "47.3");
    EXPECT_EQ(result, Json({{"ok", true}, {"value", "rounded to 47.5"}}));
    EXPECT_EQ(Held(targetIndex), 475);
    EXPECT_FALSE(NextState(waterHeaterTopic, from, "target", 47.5).is_null());

    from = probe->Count();
    ASSERT_EQ(Set(waterHeaterTopic, "mode", "eco").value("ok", false), true);
    EXPECT_EQ(Held(ecoIndex), 1);
    EXPECT_FALSE(NextState(waterHeaterTopic, from, "mode", "eco").is_null());
    ASSERT_EQ(Set(waterHeaterTopic, "mode", "heat_pump").value("ok", false), true);
    EXPECT_EQ(Held(ecoIndex), 0);
    // The controller's own change shows at the next read.
    bus.SetElement(circuit, ecoIndex, 1);
    from = probe->Count();
    ASSERT_TRUE(probe->Publish(waterHeaterTopic + "/get", ""));
    EXPECT_FALSE(NextState(waterHeaterTopic, from, "mode", "eco").is_null());
}

TEST_F(ClimateTest, TheDevicesAreNamedByTheirControllerTables)
{
    ASSERT_TRUE(StartOnBus(""));
    const auto config = [&](const std::string& topic) {
        EXPECT_TRUE(probe->WaitFor(topic));
        return Json::parse(probe->Last(topic), nullptr, false);
    };
    const Json climate = config("homeassistant/climate/thermgate_t/301_climate/config");
    const Json waterHeater = config("homeassistant/water_heater/thermgate_t/301_water_heater/config");
    const Json element = config("homeassistant/number/thermgate_t/301_0005/config");
    for (const Json* entity : {&climate, &waterHeater, &element}) {
        ASSERT_TRUE(entity->is_object());
        EXPECT_EQ((*entity)["device"]["name"], "Heat pump");
        EXPECT_EQ((*entity)["device"]["manufacturer"], "Maker");
        EXPECT_EQ((*entity)["device"]["model"], "WPL 10");
        EXPECT_EQ((*entity)["device"]["identifiers"][0], "thermgate_t_301");
    }
    EXPECT_EQ(climate["temp_step"], 0.5);
    EXPECT_EQ(waterHeater["modes"], Json({"heat_pump", "eco"}));
}

// The climate's control is every control's: a held set is its state at
// once, pending in its attributes beside its own, and a set of another
// property meanwhile joins it, so that both are written when the interval
// has passed.
TEST_F(ClimateTest, AHeldSetIsPendingInTheAttributesAndASetOfAnotherPropertyIsWrittenWithIt)
{
    const int writeInterval = 4;
    ASSERT_TRUE(StartOnBus("write_interval = " + std::to_string(writeInterval)));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    ASSERT_EQ(Set(climateTopic, "mode", "heat"), Json({{"ok", true}, {"value", "heat (Tagbetrieb)"}}));
    ASSERT_FALSE(NextState(climateTopic, 0, "preset", "comfort").is_null());

    const size_t from = probe->Count();
    const Json eco = Set(climateTopic, "preset", "eco");
    EXPECT_EQ(eco.value("queued", false), true) << eco.dump();
    // Setback's target is shown with the held preset.
    const Json shown = NextState(climateTopic, from, "preset", "eco");
    EXPECT_EQ(shown, Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 17.0}, {"current", 20.5}}));
    const Json pending = NextAttributes(climateTopic, from, "held");
    ASSERT_TRUE(pending.is_object());
    EXPECT_EQ(pending["pending"], true) << pending.dump();
    ASSERT_TRUE(pending["in"].is_number_integer()) << pending.dump();
    EXPECT_GE(pending["in"].get<int>(), 1);
    EXPECT_LE(pending["in"].get<int>(), writeInterval);
    EXPECT_EQ(pending["error"], nullptr);
    EXPECT_EQ(pending["controller_value"], Json({{"mode", "heat"}, {"preset", "comfort"}, {"target", 21.0}}));
    EXPECT_EQ(pending["controller_mode"], "Tagbetrieb");

    // The temperature meanwhile goes to the held preset's set point.
    const size_t second = probe->Count();
    const Json temperature = Set(climateTopic, "temperature", "16.3");
    EXPECT_EQ(temperature.value("queued", false), true) << temperature.dump();
    EXPECT_FALSE(NextState(climateTopic, second, "target", 16.5).is_null());
    const Json rounded = NextAttributes(climateTopic, second, "rounded to 16.5");
    EXPECT_EQ(rounded.value("pending", false), true) << rounded.dump();
    EXPECT_EQ(Held(modeIndex), 0x0300) << "nothing written yet";
    EXPECT_EQ(Held(setbackIndex), 170);

    // The interval passes: both written, and the controller holds them.
    EXPECT_TRUE(WaitUntil([&] { return Held(modeIndex) == 0x0400 && Held(setbackIndex) == 165; }, 60000));
    const Json written = NextJson(climateTopic + "/attributes", second,
                                  [](const Json& attributes) { return attributes.value("pending", true) == false; });
    EXPECT_EQ(written["last_result"], "rounded to 16.5") << written.dump();
    EXPECT_EQ(written["controller_value"], Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 16.5}}));
    EXPECT_EQ(written["controller_mode"], "Absenkbetrieb");
    for (const Json& state : JsonsOn(climateTopic + "/state", from))
        EXPECT_EQ(state.value("preset", ""), "eco") << "the card never jumped back: " << state.dump();
    EXPECT_EQ(bus.WriteCount(circuit, modeIndex), 2);
    EXPECT_EQ(bus.WriteCount(circuit, setbackIndex), 1);
}

TEST_F(ClimateTest, AFailedWriteOfAHeldTargetPutsTheStateBackWithTheReason)
{
    ASSERT_TRUE(StartOnBus("write_interval = 3"));
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    ASSERT_EQ(Set(climateTopic, "temperature", "21.5").value("ok", false), true);
    ASSERT_FALSE(NextState(climateTopic, 0, "target", 21.5).is_null());
    // The controller stops answering: the server's read back of the held
    // write gets nothing.
    bus.SetSilent(circuit, true);
    const size_t from = probe->Count();
    ASSERT_EQ(Set(climateTopic, "temperature", "23").value("queued", false), true);
    ASSERT_FALSE(NextState(climateTopic, from, "target", 23.0).is_null());

    const Json failed = NextAttributes(climateTopic, from, "failed");
    ASSERT_TRUE(failed.is_object());
    EXPECT_EQ(failed["pending"], false);
    EXPECT_EQ(failed["controller_value"]["target"], 21.5);
    ASSERT_TRUE(failed["error"].is_string()) << failed.dump();
    EXPECT_FALSE(failed["error"].get<std::string>().empty());
    const std::vector<Json> states = JsonsOn(climateTopic + "/state", from);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["target"], 21.5) << "the card shows what the controller holds again";
    // The result says the same as the attributes.
    const std::vector<Json> results = JsonsOn(climateTopic + "/result", from);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], Json({{"ok", false}, {"error", failed["error"]}}));
    EXPECT_EQ(Held(dayIndex), 215);
}

// PROGRAMMSCHALTER is the climate's mode and the six-mode select's value:
// whichever writes it, the other waits for the interval; the climate's
// set point, another element, does not.
TEST_F(ClimateTest, TheClimateAndTheSelectShareTheWriteIntervalOfTheProgramSwitch)
{
    ASSERT_TRUE(StartOnBus("write_interval = 4"));
    const std::string select = "thermgate/t/301/PROGRAMMSCHALTER";
    ASSERT_FALSE(NextState(climateTopic, 0, "mode", "auto").is_null());
    ASSERT_GE(probe->WaitForMessage([&](const MqttMessage& message) { return message.topic == select + "/state"; }), 0);
    ASSERT_EQ(Set(climateTopic, "mode", "heat"), Json({{"ok", true}, {"value", "heat (Tagbetrieb)"}}));
    EXPECT_EQ(Held(modeIndex), 0x0300);

    // The select within the climate's interval: held, shown at once.
    size_t from = probe->Count();
    ASSERT_TRUE(probe->Publish(select + "/set", "Absenkbetrieb"));
    const Json held = NextResult(select, from);
    EXPECT_EQ(held.value("queued", false), true) << held.dump();
    EXPECT_GE(probe->WaitForMessage(
                  [&](const MqttMessage& message) {
                      return message.topic == select + "/state" && message.payload == "Absenkbetrieb";
                  },
                  from),
              0);
    // Another element of the climate is written at once.
    const Json target = Set(climateTopic, "temperature", "22");
    EXPECT_EQ(target, Json({{"ok", true}, {"value", "22.0"}}));
    EXPECT_EQ(Held(dayIndex), 220);
    EXPECT_EQ(Held(modeIndex), 0x0300) << "the select's set waits";
    ASSERT_TRUE(WaitUntil([&] { return Held(modeIndex) == 0x0400; }, 60000));

    // And the other way round: the climate within the select's interval.
    from = probe->Count();
    const Json climateHeld = Set(climateTopic, "mode", "auto");
    EXPECT_EQ(climateHeld.value("queued", false), true) << climateHeld.dump();
    EXPECT_FALSE(NextState(climateTopic, from, "mode", "auto").is_null());
    EXPECT_EQ(Held(modeIndex), 0x0400);
    ASSERT_TRUE(WaitUntil([&] { return Held(modeIndex) == 0x0200; }, 60000));
    EXPECT_EQ(bus.WriteCount(circuit, modeIndex), 3);
}

}  // namespace
