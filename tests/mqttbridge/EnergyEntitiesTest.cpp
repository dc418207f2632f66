// Today's energy and the COPs as the bridge makes them from a configuration:
// the [[cop]] tables and their errors, the discovery configs key by key
// against what Home Assistant's MQTT sensor takes, and the states each kind
// publishes for a run of answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/ElsterTable.h"
#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/CopEntity.h"
#include "mqttbridge/Entity.h"
#include "mqttbridge/HomeAssistantRules.h"

namespace {

using Json = nlohmann::ordered_json;

std::string Describe(const std::vector<ConfigError>& errors)
{
    std::string text;
    for (const ConfigError& error : errors)
        text += std::to_string(error.line) + ": " + error.message + "\n";
    return text;
}

BridgeConfig Parsed(const std::string& text)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_TRUE(ParseBridgeConfig(text, "home", config, errors)) << Describe(errors);
    return config;
}

// What an entity publishes and logs.
class Recorder : public EntityOutput {
public:
    void PublishState(const std::string& topic, const std::string& payload) override
    {
        states.emplace_back(topic, payload);
    }
    void Log(Priority, const std::string& line) override { lines.push_back(line); }
    void ConfigChanged() override {}

    // The payloads published since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> payloads;
        for (const auto& state : states)
            payloads.push_back(state.second);
        states.clear();
        return payloads;
    }

    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::string> lines;
};

// The entities of a configuration with their reads, as the bridge makes them.
std::vector<std::unique_ptr<Entity>> EntitiesReading(const BridgeConfig& config, ElementReads& reads)
{
    std::vector<std::unique_ptr<Entity>> entities = MakeEntities(config);
    for (const std::unique_ptr<Entity>& entity : entities)
        entity->AddReads(reads);
    return entities;
}

// An answer of a pair: lower part and carry, numbered as ElementReads does.
ReadValues Pair(uint16_t lower, uint16_t carry, unsigned long sequence)
{
    ReadValues values;
    values.value = lower;
    values.carry = carry;
    values.sequence = sequence;
    return values;
}

const char* const energyFile = R"(gateway = "home"

[[element]]
controller = 0x180
element = "WAERMEERTRAG_HEIZ_TAG"
interval = 600

[[cop]]
controller = 0x180
of = "heating"
period = "today"

[[cop]]
controller = 0x180
of = "both"
period = "total"
name = "Heat pump COP"
interval = 3600
)";

}  // namespace

TEST(EnergyConfig, ADayStemIsADayCounterPairAndACopTableASensorOfItsKind)
{
    const BridgeConfig config = Parsed(energyFile);
    ASSERT_EQ(config.elements.size(), 1u);
    const ElementConfig& day = config.elements[0];
    EXPECT_TRUE(day.IsDayCounter());
    EXPECT_EQ(day.stem, "WAERMEERTRAG_HEIZ_TAG");
    // The Wh part below, the kWh part its carry.
    EXPECT_STREQ(ElsterTable[day.row].name, "WAERMEERTRAG_HEIZ_TAG_WH");
    EXPECT_STREQ(ElsterTable[day.mwhRow].name, "WAERMEERTRAG_HEIZ_TAG_KWH");
    EXPECT_EQ(day.unit, "kWh");
    EXPECT_EQ(day.deviceClass, "energy");
    EXPECT_EQ(day.stateClass, "total_increasing");

    ASSERT_EQ(config.cops.size(), 2u);
    EXPECT_EQ(config.cops[0].stem, "COP_HEATING_TODAY");
    EXPECT_EQ(config.cops[0].name, "COP heating today");
    EXPECT_EQ(config.cops[0].intervalSeconds, 900);
    EXPECT_EQ(config.cops[1].stem, "COP_BOTH_TOTAL");
    EXPECT_EQ(config.cops[1].name, "Heat pump COP");
    EXPECT_EQ(config.cops[1].intervalSeconds, 3600);

    // A total's stem stays a total, though its table has a Wh part too.
    const BridgeConfig solar = Parsed(
        "[[element]]\ncontroller = 0x180\nelement = \"SOLAR_GESAMTERTRAG\"\n"
        "interval = 60\n");
    ASSERT_EQ(solar.elements.size(), 1u);
    EXPECT_TRUE(solar.elements[0].IsCounter());
    EXPECT_FALSE(solar.elements[0].IsDayCounter());
    EXPECT_STREQ(ElsterTable[solar.elements[0].row].name, "SOLAR_GESAMTERTRAG_KWH");
}

TEST(EnergyConfig, ErrorsOfACopTableNameTheirLine)
{
    const std::string element = "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n";
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // "LINE: message"
    };
    const Case cases[] = {
        {"no_controller", element + "\n[[cop]]\nof = \"heating\"\nperiod = \"today\"\n",
         "6: a [[cop]] needs controller"},
        {"no_of", element + "\n[[cop]]\ncontroller = 0x180\nperiod = \"today\"\n",
         "6: a [[cop]] needs of (heating, hot_water or both)"},
        {"no_period", element + "\n[[cop]]\ncontroller = 0x180\nof = \"both\"\n",
         "6: a [[cop]] needs period (today or total)"},
        {"unknown_of", element + "\n[[cop]]\ncontroller = 0x180\nof = \"2WE\"\nperiod = \"today\"\n",
         "8: of must be heating, hot_water or both"},
        {"unknown_period", element + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"week\"\n",
         "9: period must be today or total"},
        {"unknown_key", element + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"today\"\nunit = \"\"\n",
         "10: unknown key \"unit\" in [[cop]]"},
        {"bad_controller", element + "\n[[cop]]\ncontroller = 0x900\nof = \"heating\"\nperiod = \"today\"\n",
         "7: controller must be a CAN id from 0x000 to 0x7ff (a number, such as 0x180)"},
        {"bad_interval",
         element + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"today\"\ninterval = 0\n",
         "10: interval must be from 1 to 86400"},
        {"twice",
         element + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"today\"\n" +
             "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"today\"\n",
         "11: COP_HEATING_TODAY of this controller is configured already (line 6)"},
        {"not_tables", "cop = \"heating\"\n" + element, "1: COPs are written as [[cop]] tables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(ParseBridgeConfig(c.text, "home", config, errors));
        EXPECT_EQ(Describe(errors), c.error + "\n");
    }
    // The same COP of another controller is another COP.
    const BridgeConfig two = Parsed(element + "\n[[cop]]\ncontroller = 0x180\nof = \"heating\"\nperiod = \"today\"\n" +
                                    "\n[[cop]]\ncontroller = 0x500\nof = \"heating\"\nperiod = \"today\"\n");
    EXPECT_EQ(two.cops.size(), 2u);
}

TEST(EnergyDiscovery, TheDayCounterAndTheCopsAreSensorsHomeAssistantTakesKeyByKey)
{
    const BridgeConfig config = Parsed(energyFile);
    const std::vector<std::unique_ptr<Entity>> entities = MakeEntities(config);
    ASSERT_EQ(entities.size(), 3u);
    struct Case {
        const char* topic;
        const char* uniqueId;
        const char* name;
        const char* stateTopic;
        const char* unit;  // "": none
        const char* deviceClass;
        const char* stateClass;
        int precision;  // -1: none
        int expireAfter;
        const char* unknownPayload;  // what the value template maps to None
    };
    const Case cases[] = {
        {"homeassistant/sensor/thermgate_home/180_092e_092f/config", "thermgate_home_180_092e_092f",
         "WAERMEERTRAG_HEIZ_TAG", "thermgate/home/180/WAERMEERTRAG_HEIZ_TAG", "kWh", "energy", "total_increasing", -1,
         3 * 600 + 60, "not available"},
        {"homeassistant/sensor/thermgate_home/180_cop_heating_today/config", "thermgate_home_180_cop_heating_today",
         "COP heating today", "thermgate/home/180/COP_HEATING_TODAY", "", "", "measurement", 2, 3 * 900 + 60,
         "unknown"},
        {"homeassistant/sensor/thermgate_home/180_cop_both_total/config", "thermgate_home_180_cop_both_total",
         "Heat pump COP", "thermgate/home/180/COP_BOTH_TOTAL", "", "", "measurement", 2, 3 * 3600 + 60, "unknown"},
    };
    const std::vector<std::string> current = CurrentDiscoveryTopics(config);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.uniqueId);
        const Entity& entity = *entities[i];
        EXPECT_EQ(entity.DiscoveryTopicName(), c.topic);
        EXPECT_NE(std::find(current.begin(), current.end(), c.topic), current.end()) << "would be taken for a ghost";
        const Json object = entity.DiscoveryPayload({});
        for (const std::string& breach : SensorConfigBreaches(object))
            ADD_FAILURE() << breach;
        EXPECT_EQ(object["unique_id"], c.uniqueId);
        EXPECT_EQ(object["name"], c.name);
        EXPECT_EQ(object["state_topic"], c.stateTopic);
        EXPECT_EQ(entity.ValueTopic(), c.stateTopic);
        EXPECT_FALSE(object.contains("command_topic"));
        EXPECT_EQ(object.value("unit_of_measurement", ""), c.unit);
        EXPECT_EQ(object.value("device_class", ""), c.deviceClass);
        EXPECT_EQ(object["state_class"], c.stateClass);
        EXPECT_EQ(object.value("suggested_display_precision", -1), c.precision);
        EXPECT_EQ(object["expire_after"], c.expireAfter);
        EXPECT_EQ(object["availability_mode"], "all");
        EXPECT_EQ(object["availability"], Json::array({{{"topic", "thermgate/home/bridge/state"}},
                                                       {{"topic", "thermgate/home/status"}},
                                                       {{"topic", "thermgate/home/180/status"}}}));
        EXPECT_EQ(object["device"]["identifiers"], Json::array({"thermgate_home_180"}));
        EXPECT_EQ(object["value_template"],
                  std::string("{{ None if value == '") + c.unknownPayload + "' else value }}");
    }
    // A set on them is refused, not written.
    for (const std::unique_ptr<Entity>& entity : entities) {
        const SetPlan plan = entity->PlanSet("1");
        EXPECT_FALSE(plan.ok);
        EXPECT_EQ(plan.error, "not writable");
    }
}

TEST(EnergyDiscovery, TheSensorCheckRefusesWhatHomeAssistantRefuses)
{
    const Json cop = {{"unique_id", "u"},
                      {"name", "COP"},
                      {"state_topic", "t/COP"},
                      {"state_class", "measurement"},
                      {"expire_after", 960},
                      {"suggested_display_precision", 2},
                      {"value_template", "{{ value }}"}};
    EXPECT_TRUE(SensorConfigBreaches(cop).empty());
    struct Case {
        const char* name;
        const char* key;
        Json value;  // null: the key left out
        const char* breach;
    };
    const Case cases[] = {
        {"abbreviated_key", "stat_cla", "measurement", "stat_cla is no key of an MQTT sensor"},
        {"no_state_topic", "state_topic", nullptr, "state_topic is required"},
        {"energy_as_measurement", "device_class", "energy", "device_class energy needs a unit"},
        {"unknown_state_class", "state_class", "daily", "state_class must be measurement"},
        {"precision_not_whole", "suggested_display_precision", 2.5, "suggested_display_precision must be"},
        {"expiry_zero", "expire_after", 0, "expire_after must be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json object = cop;
        if (c.value.is_null())
            object.erase(c.key);
        else
            object[c.key] = c.value;
        const std::vector<std::string> breaches = SensorConfigBreaches(object);
        ASSERT_FALSE(breaches.empty());
        EXPECT_NE(breaches[0].find(c.breach), std::string::npos) << breaches[0];
    }
    // A day counter as a measurement is no energy sensor Home Assistant keeps statistics of.
    Json day = cop;
    day["device_class"] = "energy";
    day["unit_of_measurement"] = "kWh";
    ASSERT_FALSE(SensorConfigBreaches(day).empty());
    day["state_class"] = "total_increasing";
    EXPECT_TRUE(SensorConfigBreaches(day).empty());
}

TEST(EnergyStates, ADayCounterPublishesKwhAndTakesAFallBelowNinetyPercentForANewDay)
{
    const BridgeConfig config = Parsed(energyFile);
    ElementReads reads;
    const std::vector<std::unique_ptr<Entity>> entities = EntitiesReading(config, reads);
    Entity& day = *entities[0];
    Recorder out;
    struct Step {
        uint16_t wh;
        uint16_t kwh;
        std::vector<std::string> published;
    };
    const Step steps[] = {
        {345, 12, {"12.345"}},
        {5, 13, {"13.005"}},
        // Down by less than a tenth: a misread, not published.
        {900, 12, {}},
        {5, 13, {"13.005"}},
        // Midnight: the controller starts anew.
        {120, 0, {"0.120"}},
        {0, 0x8000, {"not available"}},
        {999, 0, {"0.999"}},
    };
    unsigned long sequence = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.kwh) + " kWh " + std::to_string(step.wh) + " Wh");
        day.Answered({Pair(step.wh, step.kwh, ++sequence)}, out);
        EXPECT_EQ(out.Take(), step.published);
    }
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0],
              "0x180 WAERMEERTRAG_HEIZ_TAG: 12.900 kWh is below the 13.005 kWh published last: "
              "not published");
    EXPECT_EQ(out.lines[1], "0x180 WAERMEERTRAG_HEIZ_TAG: 0.120 kWh after 13.005 kWh: taken as the start of a new day");
}

TEST(EnergyStates, ACopIsHeatOverElectricityOfOneCycleAndUnknownWithoutElectricity)
{
    const BridgeConfig config = Parsed(energyFile);
    ElementReads reads;
    const std::vector<std::unique_ptr<Entity>> entities = EntitiesReading(config, reads);
    // The day counter's read is the COP's heat part: read once for both.
    EXPECT_EQ(reads.Size(), 1u + 1u + 4u);
    Entity& today = *entities[1];
    EXPECT_EQ(today.Reads()[0], entities[0]->Reads()[0]);
    ASSERT_EQ(today.Reads().size(), 2u);  // heat, electricity
    Recorder out;
    struct Step {
        const char* what;
        ReadValues heat;
        ReadValues electricity;
        std::vector<std::string> published;
    };
    const Step steps[] = {
        {"12.345 kWh over 3.456 kWh", Pair(345, 12, 1), Pair(456, 3, 1), {"3.57"}},
        // Only the heat was read anew: no cycle yet.
        {"half a cycle", Pair(500, 12, 2), Pair(456, 3, 1), {}},
        {"the cycle complete", Pair(500, 12, 2), Pair(500, 3, 2), {"3.57"}},
        // Midnight, the heat reset before the electricity: skipped.
        {"a part fell", Pair(10, 0, 3), Pair(600, 3, 3), {}},
        {"the electricity reset too: skipped", Pair(30, 0, 4), Pair(10, 0, 4), {}},
        {"100 Wh is not above 0.1 kWh", Pair(300, 0, 5), Pair(100, 0, 5), {"unknown"}},
        {"101 Wh", Pair(303, 0, 6), Pair(101, 0, 6), {"3.00"}},
        {"electricity not available", Pair(400, 0, 7), Pair(0x8000, 0, 7), {"unknown"}},
        {"available again", Pair(900, 1, 8), Pair(400, 0, 8), {"4.75"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        today.Answered({step.heat, step.electricity}, out);
        EXPECT_EQ(out.Take(), step.published);
    }

    // The total of heating and hot water: sums of kWh over sums of kWh;
    // 1 kWh is the least above 0.1 kWh a total has.
    Entity& total = *entities[2];
    ASSERT_EQ(total.Reads().size(), 4u);  // heat heating, heat hot water, electricity heating, hot water
    total.Answered({Pair(500, 12, 1), Pair(250, 3, 1), Pair(0, 4, 1), Pair(300, 1, 1)}, out);
    EXPECT_EQ(out.Take(), std::vector<std::string>{"2.97"});  // 15750 / 5300
    total.Answered({Pair(0, 0, 2), Pair(0, 0, 2), Pair(0, 0, 2), Pair(1, 0, 2)}, out);
    EXPECT_EQ(out.Take(), std::vector<std::string>{});  // every part fell
    total.Answered({Pair(5, 0, 3), Pair(0, 0, 3), Pair(1, 0, 3), Pair(1, 0, 3)}, out);
    EXPECT_EQ(out.Take(), std::vector<std::string>{"2.50"});
    total.Answered({Pair(5, 0, 4), Pair(0, 0, 4), Pair(0, 0, 4), Pair(1, 0, 4)}, out);
    EXPECT_EQ(out.Take(), std::vector<std::string>{});  // fell again
    // The state again at a broker connect: the last one published.
    total.PublishStates(out);
    EXPECT_EQ(out.Take(), std::vector<std::string>{"2.50"});
}

TEST(EnergyStates, CopTextDividesOnlyAboveATenthOfAKwh)
{
    EXPECT_EQ(CopText(3470, 1000, 1000), "3.47");
    EXPECT_EQ(CopText(1, 3, 1), "0.33");
    EXPECT_EQ(CopText(0, 101, 1000), "0.00");
    EXPECT_EQ(CopText(5000, 100, 1000), CopEntity::unknown);
    EXPECT_EQ(CopText(5000, 0, 1000), CopEntity::unknown);
    EXPECT_EQ(CopText(5, 0, 1), CopEntity::unknown);
}
