// The entities made of several elements of a controller (a climate, a
// water heater) and the [[controller]] tables that ask for them: their
// discovery configs key by key against what Home Assistant's MQTT climate
// and water_heater take, their state payloads, and what a set on each of
// their topics writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "mqttbridge/ClimateEntity.h"
#include "mqttbridge/ControllerDevice.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/Payloads.h"
#include "mqttbridge/WaterHeaterEntity.h"
#include "support/BridgeStandIns.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr uint16_t dayIndex = 0x0005;      // RAUMSOLLTEMP_I
constexpr uint16_t setbackIndex = 0x0008;  // RAUMSOLLTEMP_NACHT
constexpr uint16_t modeIndex = 0x0112;     // PROGRAMMSCHALTER
constexpr uint16_t targetIndex = 0x0013;   // EINSTELL_SPEICHERSOLLTEMP
constexpr uint16_t ecoIndex = 0x027e;      // WW_ECO

std::string Element(const std::string& name, const std::string& keys = "")
{
    return "[[element]]\ncontroller = 0x301\nelement = \"" + name + "\"\ninterval = 300\n" + keys + "\n";
}

const std::string setPoint = "writable = true\nmin = 10\nmax = 30\nstep = 0.5\n";

// A heating circuit with all its climate's elements and a hot water store.
std::string Installation(bool room = true, bool eco = true)
{
    std::string text = "gateway = \"t\"\n";
    text += Element("RAUMSOLLTEMP_I", setPoint);
    text += Element("RAUMSOLLTEMP_NACHT", "writable = true\nmin = 5\nmax = 25\nstep = 0.5\n");
    text += Element("PROGRAMMSCHALTER", "writable = true\n");
    if (room)
        text += Element("RAUMISTTEMP");
    text += Element("SPEICHERISTTEMP");
    text += Element("EINSTELL_SPEICHERSOLLTEMP", "writable = true\nmin = 10\nmax = 60\nstep = 0.5\n");
    if (eco)
        text += Element("WW_ECO");
    return text;
}

std::string Controller(const std::string& keys)
{
    return "[[controller]]\nid = 0x301\n" + keys + "\n";
}

struct Parsed {
    bool ok = false;
    BridgeConfig config;
    std::vector<ConfigError> errors;
};

Parsed Parse(const std::string& text)
{
    Parsed parsed;
    parsed.ok = ParseBridgeConfig(text, "host", parsed.config, parsed.errors);
    return parsed;
}

// What an entity publishes, as the publisher would.
class RecordingOutput : public EntityOutput {
public:
    void PublishState(const std::string& topic, const std::string& payload) override { states[topic] = payload; }
    void Log(Priority, const std::string&) override {}
    void ConfigChanged() override {}

    Json StateOf(const std::string& topic) const
    {
        const auto found = states.find(topic);
        return found == states.end() ? Json() : Json::parse(found->second);
    }

    std::map<std::string, std::string> states;
};

ReadValues Value(uint16_t raw)
{
    ReadValues values;
    values.value = raw;
    return values;
}

// The writes of a plan as index to value.
std::map<uint16_t, uint16_t> Writes(const SetPlan& plan)
{
    std::map<uint16_t, uint16_t> writes;
    for (const ElementWrite& write : plan.writes) {
        EXPECT_EQ(write.controller, 0x301);
        writes[write.index] = write.value;
    }
    return writes;
}

TEST(CommandPayloadTest, CarriesEveryPropertysPayloadWhateverItsBytes)
{
    const std::string odd = std::string("21 5\nx\0y", 9);
    const std::string command = MergeCommandPayload(CommandPayload("mode", "heat"), "temperature", odd);
    EXPECT_EQ(SplitCommandPayload(command),
              (std::vector<std::pair<std::string, std::string>>{{"mode", "heat"}, {"temperature", odd}}));
    // A later set of a property takes the place of its earlier one.
    EXPECT_EQ(SplitCommandPayload(MergeCommandPayload(command, "mode", "off")),
              (std::vector<std::pair<std::string, std::string>>{{"temperature", odd}, {"mode", "off"}}));
    // An entity of one value gets its payload as it came.
    EXPECT_EQ(CommandPayload("", odd), odd);
    for (const std::string plain : {"45", "", "mode 99\nheat", "mode x\n", " 1\na"})
        EXPECT_EQ(SplitCommandPayload(plain), (std::vector<std::pair<std::string, std::string>>{{"", plain}})) << plain;
}

TEST(ControllerTablesTest, AreCheckedWithTheLinesOfWhatIsWrong)
{
    struct Case {
        const char* table;
        int line;  // of the table's first line: 1
        const char* error;
    };
    const Case cases[] = {
        {"[[controller]]\nname = \"x\"", 1, "a [[controller]] needs id"},
        {"[[controller]]\nid = \"0x301\"", 2, "id must be a CAN id from 0x000 to 0x7ff"},
        {"[[controller]]\nid = 0x800", 2, "id must be a CAN id from 0x000 to 0x7ff"},
        {"[[controller]]\nid = 0x370", 2, "id: a telegram carries only bits 10-7 and 3-0 of an id"},
        {"[[controller]]\nid = 0x301\nname = 3", 3, "name must be a text in quotes"},
        {"[[controller]]\nid = 0x301\nmodel = \"a\\u0007b\"", 3, "model must be printable text"},
        {"[[controller]]\nid = 0x301\nclimate = \"yes\"", 3, "climate must be true or false"},
        {"[[controller]]\nid = 0x301\nwater_heater = 1", 3, "water_heater must be true or false"},
        {"[[controller]]\nid = 0x301\ncolour = \"red\"", 3, "unknown key \"colour\" in [[controller]]"},
        {"[[controller]]\nid = 0x301\n[[controller]]\nid = 0x301", 3,
         "controller 0x301 has a [[controller]] table already (line "},
        {"[controller]\nid = 0x301", 1, "controllers are written as [[controller]] tables"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        const std::string elements = Installation();
        const int elementLines = static_cast<int>(std::count(elements.begin(), elements.end(), '\n'));
        // The tables follow the elements: their lines count on from there.
        const Parsed parsed = Parse(elements + test.table + "\n");
        ASSERT_FALSE(parsed.ok);
        ASSERT_EQ(parsed.errors.size(), 1u) << parsed.errors[0].message;
        EXPECT_EQ(parsed.errors[0].line, elementLines + test.line);
        EXPECT_NE(parsed.errors[0].message.find(test.error), std::string::npos) << parsed.errors[0].message;
    }
}

// The element's [[element]] table, from its start to the blank line after.
std::string Without(std::string text, const std::string& name, bool keepReadOnly)
{
    const std::string start = "[[element]]\ncontroller = 0x301\nelement = \"" + name + "\"\ninterval = 300\n";
    const size_t at = text.find(start);
    if (at == std::string::npos)
        return text;
    const size_t end = text.find("\n\n", at);
    if (keepReadOnly)
        return text.erase(at + start.size(), end - at - start.size());
    return text.erase(at, end + 2 - at);
}

TEST(ControllerTablesTest, AClimateOrWaterHeaterNeedsItsElementsConfiguredAsItWritesThem)
{
    struct Case {
        const char* element;
        const char* keys;
        bool written;  // a read-only one is refused too
        const char* error;
    };
    const Case cases[] = {
        {"RAUMSOLLTEMP_I", "climate = true", true,
         "climate = true needs RAUMSOLLTEMP_I of 0x301 as a writable [[element]] with min, max and step"},
        {"RAUMSOLLTEMP_NACHT", "climate = true", true,
         "climate = true needs RAUMSOLLTEMP_NACHT of 0x301 as a writable [[element]] with min, max and step"},
        {"PROGRAMMSCHALTER", "climate = true", true,
         "climate = true needs PROGRAMMSCHALTER of 0x301 as a writable [[element]]"},
        {"EINSTELL_SPEICHERSOLLTEMP", "water_heater = true", true,
         "water_heater = true needs EINSTELL_SPEICHERSOLLTEMP of 0x301 as a writable [[element]] with min, max and "
         "step"},
        {"SPEICHERISTTEMP", "water_heater = true", false,
         "water_heater = true needs SPEICHERISTTEMP of 0x301 as an [[element]]"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.element);
        for (bool readOnly : {false, true}) {
            if (readOnly && !test.written)
                continue;
            const std::string elements = Without(Installation(), test.element, readOnly);
            const Parsed parsed = Parse(elements + Controller(test.keys));
            ASSERT_FALSE(parsed.ok);
            ASSERT_EQ(parsed.errors.size(), 1u) << parsed.errors[0].message;
            EXPECT_EQ(parsed.errors[0].message, test.error);
            // At the line of the key that asked for it.
            EXPECT_EQ(parsed.errors[0].line, std::count(elements.begin(), elements.end(), '\n') + 3);
        }
    }
    // The room temperature and WW_ECO may be left out.
    const std::string optional = Without(Without(Installation(), "RAUMISTTEMP", false), "WW_ECO", false);
    EXPECT_TRUE(Parse(optional + Controller("climate = true\nwater_heater = true")).ok);
}

TEST(ControllerTablesTest, NameTheDeviceOrLeaveTheNameOfToday)
{
    const Parsed named = Parse(Installation() + Controller("name = \"Heat pump\"\nmanufacturer = \"Maker\"\n"
                                                           "model = \"WPL 10\""));
    ASSERT_TRUE(named.ok) << named.errors[0].message;
    const Json device = ControllerDeviceConfig(named.config, 0x301, "10.2");
    EXPECT_EQ(device.dump(), R"({"identifiers":["thermgate_t_301"],"name":"Heat pump","manufacturer":"Maker",)"
                             R"("model":"WPL 10","sw_version":"10.2","via_device":"thermgate_t"})");
    // Every entity of the controller is on that device.
    const Json element = DiscoveryConfig(named.config, named.config.elements[0]);
    EXPECT_EQ(element["device"], ControllerDeviceConfig(named.config, 0x301, ""));

    const Parsed plain = Parse(Installation());
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(ControllerDeviceConfig(plain.config, 0x301, "").dump(),
              R"({"identifiers":["thermgate_t_301"],"name":"thermgate t 301","model":"controller 0x301",)"
              R"("via_device":"thermgate_t"})");
    // A table without a name names nothing; no climate is made without it.
    const Parsed partly = Parse(Installation() + Controller("manufacturer = \"Maker\""));
    ASSERT_TRUE(partly.ok);
    EXPECT_EQ(ControllerDeviceConfig(partly.config, 0x301, "")["name"], "thermgate t 301");
    EXPECT_EQ(MakeEntities(partly.config).size(), partly.config.elements.size());
}

// A climate and a water heater of the installation, with all parts read.
class ControllerEntityTest : public ::testing::Test {
protected:
    void Make(bool room = true, bool eco = true)
    {
        parsed = Parse(Installation(room, eco) + Controller("climate = true\nwater_heater = true"));
        ASSERT_TRUE(parsed.ok) << parsed.errors[0].message;
        climate = std::make_unique<ClimateEntity>(parsed.config, 0x301);
        waterHeater = std::make_unique<WaterHeaterEntity>(parsed.config, 0x301);
        climate->AddReads(reads);
        waterHeater->AddReads(reads);
    }

    // day, setback, mode[, room]
    Json Climate(uint16_t mode, uint16_t room = 205, uint16_t day = 210, uint16_t setback = 170)
    {
        std::vector<ReadValues> values = {Value(day), Value(setback), Value(mode)};
        if (climate->Reads().size() == 4)
            values.push_back(Value(room));
        climate->Answered(values, out);
        return out.StateOf(climate->StateTopic());
    }

    // store, target[, eco]
    Json WaterHeater(uint16_t eco, uint16_t store = 481, uint16_t target = 500)
    {
        std::vector<ReadValues> values = {Value(store), Value(target)};
        if (waterHeater->Reads().size() == 3)
            values.push_back(Value(eco));
        waterHeater->Answered(values, out);
        return out.StateOf(waterHeater->StateTopic());
    }

    Parsed parsed;
    ElementReads reads;
    std::unique_ptr<ClimateEntity> climate;
    std::unique_ptr<WaterHeaterEntity> waterHeater;
    RecordingOutput out;
};

TEST_F(ControllerEntityTest, TheClimatesConfigHasWhatHomeAssistantsMqttClimateTakes)
{
    Make();
    const Json config = climate->DiscoveryPayload({});
    const std::string base = "thermgate/t/301/climate";
    EXPECT_EQ(climate->DiscoveryTopicName(), "homeassistant/climate/thermgate_t/301_climate/config");
    EXPECT_EQ(config["unique_id"], "thermgate_t_301_climate");
    EXPECT_EQ(config["modes"], Json({"auto", "heat", "off"}));
    // Home Assistant adds "none" itself and refuses it in the list.
    EXPECT_EQ(config["preset_modes"], Json({"comfort", "eco", "standby"}));
    const std::map<std::string, std::string> topics = {
        {"mode_state_topic", base + "/state"},          {"mode_command_topic", base + "/mode/set"},
        {"preset_mode_state_topic", base + "/state"},   {"preset_mode_command_topic", base + "/preset/set"},
        {"temperature_state_topic", base + "/state"},   {"temperature_command_topic", base + "/temperature/set"},
        {"current_temperature_topic", base + "/state"}, {"json_attributes_topic", base + "/attributes"},
    };
    for (const auto& topic : topics)
        EXPECT_EQ(config[topic.first], topic.second) << topic.first;
    for (const char* key : {"mode_state_template", "preset_mode_value_template", "temperature_state_template",
                            "current_temperature_template"})
        EXPECT_TRUE(config[key].is_string()) << key;
    // The bridge does not know whether the unit heats right now.
    EXPECT_FALSE(config.contains("action_topic"));
    EXPECT_EQ(config["temperature_unit"], "C");
    EXPECT_EQ(config["temp_step"], 0.5);
    EXPECT_EQ(config["precision"], 0.1);
    // Of both set points: the day one 10-30, the setback one 5-25.
    EXPECT_EQ(config["min_temp"], 5.0);
    EXPECT_EQ(config["max_temp"], 30.0);
    EXPECT_EQ(config["availability_mode"], "all");
    EXPECT_EQ(config["availability"].size(), 3u);
    EXPECT_EQ(config["device"]["identifiers"][0], "thermgate_t_301");
    // The commands it takes are the topics it names.
    std::vector<std::string> sets;
    for (const SetTopic& set : climate->SetTopics())
        sets.push_back(set.topic);
    EXPECT_EQ(sets, (std::vector<std::string>{base + "/mode/set", base + "/preset/set", base + "/temperature/set"}));
}

TEST_F(ControllerEntityTest, TheWaterHeatersConfigHasWhatHomeAssistantsMqttWaterHeaterTakes)
{
    Make();
    const Json config = waterHeater->DiscoveryPayload({});
    const std::string base = "thermgate/t/301/water_heater";
    EXPECT_EQ(waterHeater->DiscoveryTopicName(), "homeassistant/water_heater/thermgate_t/301_water_heater/config");
    EXPECT_EQ(config["unique_id"], "thermgate_t_301_water_heater");
    EXPECT_EQ(config["modes"], Json({"heat_pump", "eco"}));
    EXPECT_EQ(config["mode_state_topic"], base + "/state");
    EXPECT_EQ(config["mode_command_topic"], base + "/mode/set");
    EXPECT_EQ(config["temperature_state_topic"], base + "/state");
    EXPECT_EQ(config["temperature_command_topic"], base + "/temperature/set");
    EXPECT_EQ(config["current_temperature_topic"], base + "/state");
    EXPECT_EQ(config["json_attributes_topic"], base + "/attributes");
    // Home Assistant's defaults are Fahrenheit-based.
    EXPECT_EQ(config["temperature_unit"], "C");
    EXPECT_EQ(config["min_temp"], 10.0);
    EXPECT_EQ(config["max_temp"], 60.0);
    EXPECT_EQ(config["precision"], 0.1);
    EXPECT_FALSE(config.contains("power_command_topic"));

    Make(true, false);
    EXPECT_EQ(waterHeater->DiscoveryPayload({})["modes"], Json({"heat_pump"}));
}

TEST_F(ControllerEntityTest, TheClimateShowsEachControllerModeAsItsModeAndPreset)
{
    Make();
    struct Case {
        uint16_t mode;
        Json expected;  // mode, preset, target
        const char* controllerMode;
    };
    const Case cases[] = {
        {0x0200, {{"mode", "auto"}, {"preset", "none"}, {"target", 21.0}, {"current", 20.5}}, "Automatik"},
        {0x0300, {{"mode", "heat"}, {"preset", "comfort"}, {"target", 21.0}, {"current", 20.5}}, "Tagbetrieb"},
        // Setback heats to the setback set point.
        {0x0400, {{"mode", "heat"}, {"preset", "eco"}, {"target", 17.0}, {"current", 20.5}}, "Absenkbetrieb"},
        {0x0500, {{"mode", "off"}, {"preset", "none"}, {"target", 21.0}, {"current", 20.5}}, "Warmwasser"},
        {0x0100, {{"mode", "off"}, {"preset", "standby"}, {"target", 21.0}, {"current", 20.5}}, "Bereitschaft"},
        {0x0000, {{"mode", "heat"}, {"preset", "none"}, {"target", 21.0}, {"current", 20.5}}, "Notbetrieb"},
        // Outside the six: no mode Home Assistant would drop, the raw value
        // in the attributes.
        {0x0600, {{"mode", nullptr}, {"preset", "none"}, {"target", 21.0}, {"current", 20.5}}, "0x0600"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.controllerMode);
        EXPECT_EQ(Climate(test.mode), test.expected);
        EXPECT_EQ(out.StateOf(climate->AttributesTopic())["controller_mode"], test.controllerMode);
    }
    // No room sensor: the current temperature is unknown, the rest works.
    EXPECT_EQ(Climate(0x0300, 0x8000)["current"], nullptr);
    EXPECT_EQ(Climate(0x0300, 0x8000)["target"], 21.0);
    Make(false);
    EXPECT_EQ(Climate(0x0300)["current"], nullptr);
}

TEST_F(ControllerEntityTest, TheWaterHeaterShowsEcoWhileWwEcoIsOn)
{
    Make();
    EXPECT_EQ(WaterHeater(0), Json({{"mode", "heat_pump"}, {"target", 50.0}, {"current", 48.1}}));
    EXPECT_EQ(out.StateOf(waterHeater->AttributesTopic()),
              Json({{"pending", false},
                    {"in", nullptr},
                    {"last_result", nullptr},
                    {"error", nullptr},
                    {"controller_value", {{"mode", "heat_pump"}, {"target", 50.0}}},
                    {"ww_eco", "off"}}));
    EXPECT_EQ(WaterHeater(1), Json({{"mode", "eco"}, {"target", 50.0}, {"current", 48.1}}));
    EXPECT_EQ(WaterHeater(1, 0x8000)["current"], nullptr);
    Make(true, false);
    EXPECT_EQ(WaterHeater(0)["mode"], "heat_pump");
    EXPECT_FALSE(out.StateOf(waterHeater->AttributesTopic()).contains("ww_eco"));
}

TEST_F(ControllerEntityTest, EachModeAndPresetSetWritesItsProgramSwitchValue)
{
    Make();
    struct Case {
        uint16_t shown;  // the controller's mode before
        const char* property;
        const char* payload;
        uint16_t written;
    };
    const Case cases[] = {
        {0x0300, "mode", "auto", 0x0200},
        {0x0200, "mode", "heat", 0x0300},
        {0x0200, "mode", "off", 0x0500},
        {0x0200, "preset", "comfort", 0x0300},
        {0x0200, "preset", "eco", 0x0400},
        {0x0200, "preset", "standby", 0x0100},
        // No preset: the plain value of the mode shown.
        {0x0400, "preset", "none", 0x0300},
        {0x0100, "preset", "none", 0x0500},
        {0x0200, "preset", "none", 0x0200},
        {0x0000, "preset", "none", 0x0300},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.property) + " " + test.payload);
        Climate(test.shown);
        const SetPlan plan = climate->PlanSet(CommandPayload(test.property, test.payload));
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{modeIndex, test.written}}));
    }
    // Emergency operation is never offered, and nothing but the three.
    for (const char* refused : {"Notbetrieb", "cool", "", "none"}) {
        const SetPlan plan = climate->PlanSet(CommandPayload("mode", refused));
        EXPECT_FALSE(plan.ok) << refused;
        EXPECT_TRUE(plan.writes.empty());
    }
    EXPECT_FALSE(climate->PlanSet(CommandPayload("preset", "away")).ok);
    Climate(0x0600);
    EXPECT_FALSE(climate->PlanSet(CommandPayload("preset", "none")).ok);
}

TEST_F(ControllerEntityTest, ATargetIsRoundedToTheGridOfTheSetPointTheModeHeatsTo)
{
    Make();
    struct Case {
        uint16_t mode;
        const char* payload;
        uint16_t index;
        uint16_t written;
        const char* text;
    };
    const Case cases[] = {
        {0x0300, "21.5", dayIndex, 215, "21.5"},
        {0x0300, "22.0", dayIndex, 220, "22.0"},
        {0x0300, "21.3", dayIndex, 215, "rounded to 21.5"},
        {0x0200, "21.2", dayIndex, 210, "rounded to 21.0"},
        // Halves away from zero, counted from min.
        {0x0300, "21.25", dayIndex, 215, "rounded to 21.5"},
        {0x0300, "29.9", dayIndex, 300, "rounded to 30.0"},
        {0x0400, "18.2", setbackIndex, 180, "rounded to 18.0"},
        {0x0400, "6", setbackIndex, 60, "6.0"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.payload);
        Climate(test.mode);
        const SetPlan plan = climate->PlanSet(CommandPayload("temperature", test.payload));
        ASSERT_TRUE(plan.ok) << plan.error;
        EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{test.index, test.written}}));
        EXPECT_EQ(plan.text, test.text);
    }
    // Outside min and max, or no number: refused, nothing written.
    Climate(0x0300);
    for (const char* refused : {"31", "9.7", "6", "warm", "", "nan", "1e400"}) {
        const SetPlan plan = climate->PlanSet(CommandPayload("temperature", refused));
        EXPECT_FALSE(plan.ok) << refused;
        EXPECT_TRUE(plan.writes.empty()) << refused;
    }
    EXPECT_EQ(climate->PlanSet(CommandPayload("temperature", "31")).kind, std::string("out of range"));
}

TEST_F(ControllerEntityTest, AHeldSetIsShownAtOnceThroughItsControlAndTheControllersValuesComeBackAfterAFailure)
{
    Make();
    Climate(0x0200);
    const ControlState::Clock::time_point due = ControlState::Clock::now() + std::chrono::seconds(30);
    const SetPlan eco = climate->PlanSet(CommandPayload("preset", "eco"));
    ASSERT_TRUE(eco.ok);
    ControlState* control = climate->Control();
    ASSERT_NE(control, nullptr);
    control->Held(eco, due, out);
    // Shown at once: the card does not jump back; the target is setback's.
    EXPECT_EQ(out.StateOf(climate->StateTopic()),
              Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 17.0}, {"current", 20.5}}));
    Json attributes = out.StateOf(climate->AttributesTopic());
    EXPECT_EQ(attributes["pending"], true);
    EXPECT_GE(attributes["in"].get<int>(), 1);
    EXPECT_LE(attributes["in"].get<int>(), 30);
    EXPECT_EQ(attributes["last_result"], "held");
    EXPECT_EQ(attributes["controller_value"], Json({{"mode", "auto"}, {"preset", "none"}, {"target", 21.0}}));
    EXPECT_EQ(attributes["controller_mode"], "Automatik");
    // A later set of the temperature, joined to the held one (as the
    // bridge's write side does), goes to the setback set point and keeps
    // the held mode.
    const SetPlan both =
        climate->PlanSet(MergeCommands(CommandPayload("preset", "eco"), CommandPayload("temperature", "16.5")));
    ASSERT_TRUE(both.ok);
    EXPECT_EQ(Writes(both), (std::map<uint16_t, uint16_t>{{modeIndex, 0x0400}, {setbackIndex, 165}}));
    control->Held(both, due, out);
    // A read meanwhile: the room's temperature shows, the held set stays.
    Climate(0x0200, 215);
    EXPECT_EQ(out.StateOf(climate->StateTopic()),
              Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 16.5}, {"current", 21.5}}));
    EXPECT_EQ(out.StateOf(climate->AttributesTopic())["pending"], true);
    // The write failed: the controller's values again, with the reason.
    control->Failed("write refused", out);
    EXPECT_EQ(out.StateOf(climate->StateTopic()),
              Json({{"mode", "auto"}, {"preset", "none"}, {"target", 21.0}, {"current", 21.5}}));
    attributes = out.StateOf(climate->AttributesTopic());
    EXPECT_EQ(attributes["pending"], false);
    EXPECT_EQ(attributes["in"], nullptr);
    EXPECT_EQ(attributes["error"], "write refused");
    EXPECT_EQ(attributes["last_result"], "failed");
    // Written: what was written is what the controller holds.
    control->Settle(OutcomeOf(both, "written"));
    climate->Written(both, out);
    EXPECT_EQ(out.StateOf(climate->StateTopic())["target"], 16.5);
    EXPECT_EQ(out.StateOf(climate->AttributesTopic())["controller_mode"], "Absenkbetrieb");
    EXPECT_EQ(out.StateOf(climate->AttributesTopic())["error"], nullptr);
    EXPECT_EQ(climate->Holds(both), both.text);
}

TEST_F(ControllerEntityTest, ARoundedTargetSaysSoInTheResultAndTheLastResult)
{
    Make();
    Climate(0x0300);
    const SetPlan plan = climate->PlanSet(CommandPayload("temperature", "21.3"));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.text, "rounded to 21.5");
    EXPECT_EQ(OutcomeOf(plan, "written"), "rounded to 21.5");
    climate->Control()->Settle(OutcomeOf(plan, "written"));
    climate->Written(plan, out);
    EXPECT_EQ(out.StateOf(climate->AttributesTopic())["last_result"], "rounded to 21.5");
    // On the grid: plainly written.
    EXPECT_EQ(OutcomeOf(climate->PlanSet(CommandPayload("temperature", "22")), "written"), "written");
    WaterHeater(0);
    EXPECT_EQ(OutcomeOf(waterHeater->PlanSet(CommandPayload("temperature", "47.3")), "written"), "rounded to 47.5");
}

// Home Assistant drops attributes of these names from a climate's or water
// heater's json_attributes_topic (its MQTT climate and water_heater
// platforms' blocked lists, besides those of every MQTT entity).
TEST_F(ControllerEntityTest, TheAttributesCarryNoNameHomeAssistantBlocks)
{
    const std::vector<std::string> everyEntity = {
        "assumed_state", "available",          "device_class",        "entity_picture", "friendly_name",
        "icon",          "supported_features", "unit_of_measurement", "state",          "attribution"};
    const std::vector<std::string> climateBlocked = {"aux_heat",
                                                     "current_humidity",
                                                     "current_temperature",
                                                     "fan_mode",
                                                     "fan_modes",
                                                     "humidity",
                                                     "hvac_action",
                                                     "hvac_modes",
                                                     "max_humidity",
                                                     "max_temp",
                                                     "min_humidity",
                                                     "min_temp",
                                                     "preset_mode",
                                                     "preset_modes",
                                                     "swing_mode",
                                                     "swing_modes",
                                                     "swing_horizontal_mode",
                                                     "swing_horizontal_modes",
                                                     "target_temp_high",
                                                     "target_temp_low",
                                                     "target_temp_step",
                                                     "temperature"};
    const std::vector<std::string> waterHeaterBlocked = {"current_temperature", "max_temp",        "min_temp",
                                                         "target_temp_high",    "target_temp_low", "temperature",
                                                         "operation_list",      "operation_mode",  "away_mode"};
    Make();
    Climate(0x0600);
    WaterHeater(1);
    const SetPlan held = climate->PlanSet(CommandPayload("temperature", "21.3"));
    climate->Control()->Held(held, ControlState::Clock::now() + std::chrono::seconds(5), out);
    struct Case {
        const char* kind;
        Json attributes;
        const std::vector<std::string>& blocked;
    };
    const Case cases[] = {
        {"climate", out.StateOf(climate->AttributesTopic()), climateBlocked},
        {"water_heater", out.StateOf(waterHeater->AttributesTopic()), waterHeaterBlocked},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.kind);
        ASSERT_TRUE(test.attributes.is_object());
        for (const char* key : {"pending", "in", "last_result", "error", "controller_value"})
            EXPECT_TRUE(test.attributes.contains(key)) << key;
        for (const auto& item : test.attributes.items()) {
            EXPECT_EQ(std::count(test.blocked.begin(), test.blocked.end(), item.key()), 0) << item.key();
            EXPECT_EQ(std::count(everyEntity.begin(), everyEntity.end(), item.key()), 0) << item.key();
        }
    }
    EXPECT_EQ(cases[0].attributes["controller_mode"], "0x0600");
    EXPECT_EQ(cases[1].attributes["ww_eco"], "on");
}

TEST_F(ControllerEntityTest, SetsOfSeveralPropertiesInOneCommandAreWrittenInTheirOrder)
{
    Make();
    Climate(0x0400);
    // Heat first: the temperature then goes to the day set point.
    SetPlan plan = climate->PlanSet(MergeCommandPayload(CommandPayload("mode", "heat"), "temperature", "22.3"));
    ASSERT_TRUE(plan.ok) << plan.error;
    EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{modeIndex, 0x0300}, {dayIndex, 225}}));
    EXPECT_EQ(plan.text, "heat (Tagbetrieb), rounded to 22.5");
    // One refused set refuses the command: nothing is written.
    plan = climate->PlanSet(MergeCommandPayload(CommandPayload("mode", "heat"), "temperature", "99"));
    EXPECT_FALSE(plan.ok);
    EXPECT_TRUE(plan.writes.empty());
}

// Sets that arrive while the worker is busy wait in one command per entity:
// a mode and a temperature set together (as Home Assistant's
// climate.set_temperature with hvac_mode sends them) are both written.
TEST(ControllerEntityBridgeTest, AModeAndATemperatureThatWaitTogetherAreBothWritten)
{
    const Parsed parsed = Parse("write_interval = 0\n" + Installation() + Controller("climate = true"));
    ASSERT_TRUE(parsed.ok) << parsed.errors[0].message;
    StandInServer server;
    server.Set(0x301, modeIndex, 0x0400);
    KeepingSink sink;
    Bridge bridge(parsed.config, sink, &server, [](Priority, const std::string&) {});
    bridge.MessageArrived("thermgate/t/301/climate/mode/set", "heat");
    bridge.MessageArrived("thermgate/t/301/climate/temperature/set", "22.3");
    EXPECT_EQ(bridge.PendingCommands(), 1u);
    ASSERT_TRUE(bridge.HandleNextCommand());
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"write 301/0112 768", "write 301/0005 225"}));
    EXPECT_FALSE(bridge.HandleNextCommand());
}

// The write interval is the element's: the climate's mode and the select
// both write PROGRAMMSCHALTER, and the climate's set points are elements
// of their own. A held set joins the next set of another property.
TEST(ControllerEntityBridgeTest, TheWriteIntervalHoldsPerElementWhicheverEntityWritesIt)
{
    const Parsed parsed = Parse("write_interval = 3600\n" + Installation() + Controller("climate = true"));
    ASSERT_TRUE(parsed.ok) << parsed.errors[0].message;
    StandInServer server;
    server.Set(0x301, modeIndex, 0x0200);
    KeepingSink sink;
    Bridge bridge(parsed.config, sink, &server, [](Priority, const std::string&) {});
    const std::string climate = "thermgate/t/301/climate";
    const std::string select = "thermgate/t/301/PROGRAMMSCHALTER";
    // The command on the entity's topic, handled; its result.
    const auto handle = [&](const std::string& entity, const std::string& command, const std::string& payload) {
        bridge.MessageArrived(entity + command, payload);
        EXPECT_TRUE(bridge.HandleNextCommand()) << command;
        return Json::parse(sink.Last(entity + "/result"), nullptr, false);
    };
    const auto writes = [&] {
        std::vector<std::string> made;
        for (const std::string& request : server.Requests()) {
            if (request.rfind("write", 0) == 0)
                made.push_back(request);
        }
        return made;
    };
    server.Set(0x301, 0x0011, 205);
    handle(climate, "/get", "");
    EXPECT_EQ(handle(climate, "/mode/set", "heat"), Json({{"ok", true}, {"value", "heat (Tagbetrieb)"}}));
    // The select's write of the same element waits.
    Json result = handle(select, "/set", "Absenkbetrieb");
    EXPECT_EQ(result["queued"], true) << result.dump();
    EXPECT_EQ(sink.Last(select + "/state"), "Absenkbetrieb");
    // The day set point has not been written: at once.
    EXPECT_EQ(handle(climate, "/temperature/set", "22"), Json({{"ok", true}, {"value", "22.0"}}));
    // The climate's preset is held; a temperature meanwhile joins it and
    // goes to the held preset's set point.
    result = handle(climate, "/preset/set", "eco");
    EXPECT_EQ(result["queued"], true) << result.dump();
    result = handle(climate, "/temperature/set", "16.5");
    EXPECT_EQ(result["queued"], true) << result.dump();
    EXPECT_EQ(result["value"], "eco (Absenkbetrieb), 16.5");
    EXPECT_EQ(Json::parse(sink.Last(climate + "/state")),
              Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 16.5}, {"current", 20.5}}));
    EXPECT_EQ(Json::parse(sink.Last(climate + "/attributes"))["pending"], true);
    EXPECT_EQ(writes(), (std::vector<std::string>{"write 301/0112 768", "write 301/0005 220"}));
}

// A stand-in server that refuses the one write.
class RefusingOneWrite : public StandInServer {
public:
    explicit RefusingOneWrite(std::string write) : refused(std::move(write)) {}

protected:
    std::optional<RequestResult> Hold(const std::string& request, MutexLock& guard) REQUIRES(lock) override
    {
        (void)guard;
        if (request == refused)
            return RequestResult::refused;
        return std::nullopt;
    }

private:
    const std::string refused;
};

// A plan of two writes whose second fails: the controller holds the first,
// and the card shows it with the failure's reason.
TEST(ControllerEntityBridgeTest, AfterAFailedWriteTheStateShowsTheWritesMadeBeforeIt)
{
    const Parsed parsed = Parse("write_interval = 0\n" + Installation() + Controller("climate = true"));
    ASSERT_TRUE(parsed.ok) << parsed.errors[0].message;
    RefusingOneWrite server("write 301/0008 165");
    server.Set(0x301, modeIndex, 0x0200);
    server.Set(0x301, dayIndex, 210);
    server.Set(0x301, setbackIndex, 170);
    server.Set(0x301, 0x0011, 205);
    KeepingSink sink;
    Bridge bridge(parsed.config, sink, &server, [](Priority, const std::string&) {});
    const std::string climate = "thermgate/t/301/climate";
    bridge.MessageArrived(climate + "/get", "");
    ASSERT_TRUE(bridge.HandleNextCommand());
    bridge.MessageArrived(climate + "/preset/set", "eco");
    bridge.MessageArrived(climate + "/temperature/set", "16.5");
    ASSERT_TRUE(bridge.HandleNextCommand());
    EXPECT_EQ(Json::parse(sink.Last(climate + "/result")), Json({{"ok", false}, {"error", "write refused"}}));
    EXPECT_EQ(Json::parse(sink.Last(climate + "/state")),
              Json({{"mode", "heat"}, {"preset", "eco"}, {"target", 17.0}, {"current", 20.5}}));
    const Json attributes = Json::parse(sink.Last(climate + "/attributes"));
    EXPECT_EQ(attributes["pending"], false);
    EXPECT_EQ(attributes["last_result"], "failed");
    EXPECT_EQ(attributes["error"], "write refused");
    EXPECT_EQ(attributes["controller_mode"], "Absenkbetrieb");
}

TEST_F(ControllerEntityTest, TheWaterHeatersTargetIsRoundedAndItsEcoModeWritesWwEco)
{
    Make();
    WaterHeater(0);
    SetPlan plan = waterHeater->PlanSet(CommandPayload("temperature", "47.3"));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{targetIndex, 475}}));
    EXPECT_EQ(plan.text, "rounded to 47.5");
    EXPECT_FALSE(waterHeater->PlanSet(CommandPayload("temperature", "65")).ok);
    plan = waterHeater->PlanSet(CommandPayload("mode", "eco"));
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{ecoIndex, 1}}));
    WaterHeater(1);
    plan = waterHeater->PlanSet(CommandPayload("mode", "heat_pump"));
    EXPECT_EQ(Writes(plan), (std::map<uint16_t, uint16_t>{{ecoIndex, 0}}));
    // There is no off: the climate's standby preset is that.
    EXPECT_FALSE(waterHeater->PlanSet(CommandPayload("mode", "off")).ok);
    Make(true, false);
    EXPECT_FALSE(waterHeater->PlanSet(CommandPayload("mode", "eco")).ok);
}

TEST_F(ControllerEntityTest, OnlyATableThatAsksForThemMakesTheClimateAndWaterHeater)
{
    Make();
    const std::vector<std::unique_ptr<Entity>> entities = MakeEntities(parsed.config);
    ASSERT_EQ(entities.size(), parsed.config.elements.size() + 2);
    EXPECT_EQ(entities[entities.size() - 2]->ValueTopic(), "thermgate/t/301/climate");
    EXPECT_EQ(entities.back()->ValueTopic(), "thermgate/t/301/water_heater");
    // Current, not ghosts: their configs stay at a connect.
    const std::vector<std::string> current = CurrentDiscoveryTopics(parsed.config);
    for (const std::unique_ptr<Entity>& entity : entities)
        EXPECT_NE(std::find(current.begin(), current.end(), entity->DiscoveryTopicName()), current.end());

    // A climate left out of the file is a ghost at the next connect: its
    // config, state and attributes go; a current one's stay.
    const std::string config = JsonText(climate->DiscoveryPayload({}));
    const std::vector<std::pair<std::string, std::string>> collected = {{climate->DiscoveryTopicName(), config}};
    EXPECT_TRUE(GhostTopics(parsed.config, collected).empty());
    const Parsed without = Parse(Installation());
    ASSERT_TRUE(without.ok);
    EXPECT_EQ(
        GhostTopics(without.config, collected),
        (std::vector<std::string>{climate->DiscoveryTopicName(), climate->StateTopic(), climate->AttributesTopic()}));

    // A configuration made in code, not checked as a file is: without its
    // elements, nothing is made of a table that asks for them.
    BridgeConfig bare;
    bare.gateway = "t";
    ControllerConfig table;
    table.id = 0x301;
    table.climate = table.waterHeater = true;
    bare.controllers.push_back(table);
    EXPECT_TRUE(MakeEntities(bare).empty());
    EXPECT_EQ(CurrentDiscoveryTopics(bare).size(), std::size(bridgeDiagnostics));
}

}  // namespace
