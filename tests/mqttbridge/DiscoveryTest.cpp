// Topics and Home Assistant discovery configs of the bridge.
#include <gtest/gtest.h>

#include "dictionary/ElsterTable.h"
#include "mqttbridge/Discovery.h"
#include "values/ElementLookup.h"

namespace {

ElementConfig Element(uint16_t controller, const char* name, bool writable = false)
{
    ElementConfig element;
    element.controller = controller;
    element.row = FindElementRow(name);
    element.intervalSeconds = 60;
    element.writable = writable;
    return element;
}

BridgeConfig Config()
{
    BridgeConfig config;
    config.gateway = "home";
    return config;
}

// The keys Home Assistant reads in their full form; no abbreviations.
const std::vector<std::string> knownKeys = {
    "unique_id",   "name",         "state_topic", "command_topic", "availability_topic", "device",
    "unit_of_measurement", "device_class", "state_class", "min", "max", "step", "mode", "options",
    "payload_on",  "payload_off",  "expire_after", "enabled_by_default", "value_template"};

}  // namespace

TEST(Discovery, TopicsCarryTheControllerInHexAndTheTableName)
{
    const ElementConfig element = Element(0x180, "AUSSENTEMP");
    EXPECT_EQ(StatusTopic("home"), "thermgate/home/status");
    EXPECT_EQ(ValueTopic("home", element), "thermgate/home/180/AUSSENTEMP");
    EXPECT_EQ(ValueTopic("home", Element(0x00a, "AUSSENTEMP")), "thermgate/home/00a/AUSSENTEMP");
    EXPECT_EQ(DiscoveryTopic(Config(), element), "homeassistant/sensor/thermgate_home/180_000c/config");
}

TEST(Discovery, TheComponentFollowsTypeAndWritability)
{
    struct Case {
        const char* element;
        bool writable;
        const char* component;
    };
    ASSERT_GE(FindElementRow("WW_ECO"), 0);
    for (const Case& c : {Case{"AUSSENTEMP", false, "sensor"}, Case{"AUSSENTEMP", true, "number"},
                          Case{"PROGRAMMSCHALTER", false, "sensor"}, Case{"PROGRAMMSCHALTER", true, "select"},
                          Case{"WW_ECO", false, "binary_sensor"}, Case{"WW_ECO", true, "switch"},
                          Case{"UHRZEIT", false, "sensor"}}) {
        SCOPED_TRACE(std::string(c.element) + (c.writable ? " writable" : ""));
        const ElementConfig element = Element(0x180, c.element, c.writable);
        EXPECT_STREQ(ComponentOf(element), c.component);
        EXPECT_NE(DiscoveryTopic(Config(), element).find(std::string("/") + c.component + "/"), std::string::npos);
        const nlohmann::ordered_json config = DiscoveryConfig(Config(), element);
        for (const auto& item : config.items())
            EXPECT_NE(std::find(knownKeys.begin(), knownKeys.end(), item.key()), knownKeys.end()) << item.key();
        EXPECT_EQ(config.contains("command_topic"), c.writable);
        const bool onOff = std::string(c.component).find("switch") != std::string::npos ||
                           std::string(c.component) == "binary_sensor";
        EXPECT_EQ(config.contains("payload_on"), onOff);
        if (onOff) {
            EXPECT_EQ(config["payload_on"], "on");
            EXPECT_EQ(config["payload_off"], "off");
        }
    }
}

TEST(Discovery, ANumberCarriesItsLimitsAndIds)
{
    ElementConfig element = Element(0x180, "EINSTELL_SPEICHERSOLLTEMP", true);
    element.min = 30;
    element.max = 60;
    element.step = 0.5;
    element.hasLimits = true;
    element.name = "Hot water set point";
    element.unit = "°C";
    element.intervalSeconds = 300;
    const nlohmann::ordered_json config = DiscoveryConfig(Config(), element);
    EXPECT_EQ(config["unique_id"], "thermgate_home_180_0013");
    EXPECT_EQ(config["name"], "Hot water set point");
    EXPECT_EQ(config["state_topic"], "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP");
    EXPECT_EQ(config["command_topic"], "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/set");
    EXPECT_EQ(config["availability_topic"], "thermgate/home/status");
    EXPECT_EQ(config["unit_of_measurement"], "°C");
    EXPECT_EQ(config["min"], 30.0);
    EXPECT_EQ(config["max"], 60.0);
    EXPECT_EQ(config["step"], 0.5);
    EXPECT_EQ(config["mode"], "box");
    EXPECT_EQ(config["expire_after"], 900);
    EXPECT_EQ(config["device"]["identifiers"][0], "thermgate_home_180");
    EXPECT_EQ(config["device"]["via_device"], "thermgate_home");
    EXPECT_FALSE(config.contains("enabled_by_default"));
    EXPECT_FALSE(config.contains("~"));

    // A renamed entity keeps its id.
    element.name = "Something else";
    EXPECT_EQ(DiscoveryConfig(Config(), element)["unique_id"], "thermgate_home_180_0013");
}

TEST(Discovery, NotAvailableIsMappedToUnknownAndDisabledElementsSaySo)
{
    ElementConfig element = Element(0x180, "AUSSENTEMP");
    element.enabled = false;
    const nlohmann::ordered_json config = DiscoveryConfig(Config(), element);
    EXPECT_EQ(config["enabled_by_default"], false);
    const std::string valueTemplate = config["value_template"];
    EXPECT_NE(valueTemplate.find("'not available'"), std::string::npos);
    EXPECT_NE(valueTemplate.find("None"), std::string::npos);
}
