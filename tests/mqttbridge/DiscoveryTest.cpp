// Topics and Home Assistant discovery configs of the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "dictionary/ElsterTable.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/HomeAssistantRules.h"
#include "values/ElementLookup.h"

namespace {

using Json = nlohmann::ordered_json;

// Resolves the name to its table row and sets a fixed interval of 60 seconds, on which the expiry
// checks below rest. Limits, unit, name, icon and the other fields keep the struct's defaults, so
// a test that wants them has to set them on the result.
ElementConfig Element(uint16_t controller, const char* name, bool writable = false)
{
    ElementConfig element;
    element.controller = controller;
    element.row = FindElementRow(name);
    element.intervalSeconds = 60;
    element.writable = writable;
    return element;
}

// The solar yield as one counter of its kWh and MWh parts.
ElementConfig Counter(uint16_t controller)
{
    // The kWh row stays in `row` and the MWh row is added beside it. The stem is the part the two
    // table names share, and topic and default name are built from it instead of from either row's
    // name.
    ElementConfig element = Element(controller, "SOLAR_GESAMTERTRAG_KWH");
    element.mwhRow = FindElementRow("SOLAR_GESAMTERTRAG_MWH");
    element.stem = "SOLAR_GESAMTERTRAG";
    element.unit = "kWh";
    element.deviceClass = "energy";
    element.stateClass = "total_increasing";
    return element;
}

// Sets the gateway name alone. Discovery prefix, statistics interval and monitor port keep their
// defaults, so the expected topics begin with "homeassistant/" and the bus diagnostics stay out
// until a test sets a port.
BridgeConfig Config()
{
    BridgeConfig config;
    config.gateway = "home";
    return config;
}

// The keys Home Assistant reads in their full form; no abbreviations.
const std::vector<std::string> knownKeys = {"unique_id",
                                            "name",
                                            "state_topic",
                                            "json_attributes_topic",
                                            "command_topic",
                                            "availability",
                                            "availability_mode",
                                            "device",
                                            "o",
                                            "entity_category",
                                            "icon",
                                            "unit_of_measurement",
                                            "device_class",
                                            "state_class",
                                            "suggested_display_precision",
                                            "min",
                                            "max",
                                            "step",
                                            "mode",
                                            "options",
                                            "payload_on",
                                            "payload_off",
                                            "expire_after",
                                            "enabled_by_default",
                                            "value_template"};

// Looks at top-level keys and leaves nested objects such as the device to their own tests. It
// reports unknown keys but does not notice missing ones. A new key in the discovery code has to be
// added to the list above, or each test that calls this fails. EXPECT rather than ASSERT lets one
// run name every unknown key.
void ExpectKnownKeys(const Json& config)
{
    for (const auto& item : config.items())
        EXPECT_NE(std::find(knownKeys.begin(), knownKeys.end(), item.key()), knownKeys.end()) << item.key();
}

// The program's version as the build sets it: "1.2.3".
bool IsVersion(const Json& text)
{
    // Asking a JSON value of another type for a std::string throws, so anything but text is turned
    // away before the loop reads it.
    if (!text.is_string())
        return false;
    // Three numbers joined by dots (no std::regex: GCC 12 warns inside it
    // under the sanitizers).
    int numbers = 0;
    // True once a digit was seen since the start or the last dot. It makes ".1.2" and "1..2" fail
    // at the dot that has no number before it.
    bool digits = false;
    for (char c : text.get<std::string>()) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && digits && numbers < 2) {
            ++numbers;
            digits = false;
        } else {
            return false;
        }
    }
    // The last number has no dot after it, so it shows up in the flag and not in the count. "1.2"
    // ends with a count of 1 and fails, "1.2." ends without digits and fails, and so does an empty
    // text.
    return digits && numbers == 2;
}

bool Contains(const std::vector<std::string>& topics, const std::string& topic)
{
    return std::find(topics.begin(), topics.end(), topic) != topics.end();
}

}  // namespace

// Pins the exact spelling of the topics. Retained messages and Home Assistant automations hang on
// these strings, so a change here leaves old topics behind on the broker.
TEST(Discovery, TopicsCarryTheControllerInHexAndTheTableName)
{
    const ElementConfig element = Element(0x180, "AUSSENTEMP");
    EXPECT_EQ(StatusTopic("home"), "thermgate/home/status");
    EXPECT_EQ(ControllerStatusTopic("home", 0x180), "thermgate/home/180/status");
    // The controller is padded to three lower-case hex digits: 0x00a becomes "00a", not "a".
    EXPECT_EQ(ControllerStatusTopic("home", 0x00a), "thermgate/home/00a/status");
    EXPECT_EQ(ValueTopic("home", element), "thermgate/home/180/AUSSENTEMP");
    EXPECT_EQ(ValueTopic("home", Element(0x00a, "AUSSENTEMP")), "thermgate/home/00a/AUSSENTEMP");
    // Unlike the value topic, the discovery topic identifies the element by its index in four hex
    // digits, 000c for AUSSENTEMP. The component is part of the path, so making an element
    // writable moves its config to another topic.
    EXPECT_EQ(DiscoveryTopic(Config(), element), "homeassistant/sensor/thermgate_home/180_000c/config");
}

TEST(Discovery, TheComponentFollowsTypeAndWritability)
{
    // One element with one writability, the component expected for it, and whether its config has
    // to carry an expiry.
    struct Case {
        const char* element;
        bool writable;
        const char* component;
        bool expires;
    };
    // Two of the cases below are built from this row. ASSERT ends the test here if the table does
    // not have it, rather than letting those cases fail in a confusing way.
    ASSERT_GE(FindElementRow("WW_ECO"), 0);
    // Each kind of element appears read-only and, apart from UHRZEIT, writable as well. The same
    // name thus gives two components: a plain value turns from sensor into number, a choice from
    // sensor into select, an on/off value from binary_sensor into switch.
    for (const Case& c : {Case{"AUSSENTEMP", false, "sensor", true}, Case{"AUSSENTEMP", true, "number", false},
                          Case{"PROGRAMMSCHALTER", false, "sensor", true},
                          Case{"PROGRAMMSCHALTER", true, "select", false}, Case{"WW_ECO", false, "binary_sensor", true},
                          Case{"WW_ECO", true, "switch", false}, Case{"UHRZEIT", false, "sensor", true}}) {
        SCOPED_TRACE(std::string(c.element) + (c.writable ? " writable" : ""));
        const ElementConfig element = Element(0x180, c.element, c.writable);
        EXPECT_STREQ(ComponentOf(element), c.component);
        // The slashes on both sides matter: a bare "sensor" would also be found in
        // "binary_sensor", while "/sensor/" matches the whole topic level.
        EXPECT_NE(DiscoveryTopic(Config(), element).find(std::string("/") + c.component + "/"), std::string::npos);
        const Json config = DiscoveryConfig(Config(), element);
        ExpectKnownKeys(config);
        EXPECT_EQ(config.contains("command_topic"), c.writable);
        // Derived from the expected component, not from the config, so the check below works both
        // ways: switch and binary_sensor must have the payloads, and number, select and sensor
        // must not.
        const bool onOff = std::string(c.component) == "switch" || std::string(c.component) == "binary_sensor";
        EXPECT_EQ(config.contains("payload_on"), onOff);
        if (onOff) {
            EXPECT_EQ(config["payload_on"], "on");
            EXPECT_EQ(config["payload_off"], "off");
        }
        // Only sensors expire in Home Assistant: three intervals and a
        // minute.
        EXPECT_EQ(config.contains("expire_after"), c.expires);
        // The value is read just for the cases that should have it, because operator[] on a const
        // Json requires the key to exist. With the 60 seconds from Element the expected expiry is
        // 240.
        if (c.expires) {
            EXPECT_EQ(config["expire_after"], 3 * 60 + 60);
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
    const Json config = DiscoveryConfig(Config(), element);
    EXPECT_EQ(config["unique_id"], "thermgate_home_180_0013");
    EXPECT_EQ(config["name"], "Hot water set point");
    EXPECT_EQ(config["state_topic"], "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/state");
    EXPECT_EQ(config["json_attributes_topic"], "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/attributes");
    EXPECT_EQ(config["command_topic"], "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/set");
    EXPECT_EQ(config["unit_of_measurement"], "°C");
    EXPECT_EQ(config["min"], 30.0);
    EXPECT_EQ(config["max"], 60.0);
    EXPECT_EQ(config["step"], 0.5);
    EXPECT_EQ(config["mode"], "box");
    EXPECT_FALSE(config.contains("expire_after"));
    EXPECT_EQ(config["device"]["identifiers"][0], "thermgate_home_180");
    EXPECT_FALSE(config.contains("enabled_by_default"));
    EXPECT_FALSE(config.contains("~"));

    // A renamed entity keeps its id.
    element.name = "Something else";
    EXPECT_EQ(DiscoveryConfig(Config(), element)["unique_id"], "thermgate_home_180_0013");

    // A value outside the limits widens them, so that Home Assistant takes it.
    DiscoveryExtras extras;
    extras.widened = true;
    extras.min = 30;
    extras.max = 75.5;
    const Json widened = DiscoveryConfig(Config(), element, extras);
    EXPECT_EQ(widened["min"], 30.0);
    EXPECT_EQ(widened["max"], 75.5);
    EXPECT_EQ(widened["step"], 0.5);
    // Not widened: the configured ones, whatever the extras hold.
    extras.widened = false;
    EXPECT_EQ(DiscoveryConfig(Config(), element, extras)["max"], 60.0);
}

TEST(Discovery, ControllersAreDevicesReachedThroughTheBridgeDevice)
{
    const ElementConfig element = Element(0x180, "AUSSENTEMP");
    Json config = DiscoveryConfig(Config(), element);
    // Identifiers, name, model and via_device make up the four. The exact size catches an
    // additional key, such as a software version written out empty.
    EXPECT_EQ(config["device"].size(), 4u) << config["device"].dump();
    EXPECT_EQ(config["device"]["identifiers"], Json({"thermgate_home_180"}));
    EXPECT_EQ(config["device"]["name"], "thermgate home 180");
    EXPECT_EQ(config["device"]["model"], "controller 0x180");
    // Has to equal the identifier of the bridge device letter by letter, since Home Assistant
    // links devices by that text. The loop at the end of this test checks the other end of the
    // link.
    EXPECT_EQ(config["device"]["via_device"], "thermgate_home");
    // The controller's software is not known before it answered.
    EXPECT_FALSE(config["device"].contains("sw_version"));

    DiscoveryExtras extras;
    // Once the extras carry a software version it is passed on as given, and the link to the
    // bridge device must survive the addition.
    extras.controllerSoftware = "0x1a2b";
    config = DiscoveryConfig(Config(), element, extras);
    EXPECT_EQ(config["device"]["sw_version"], "0x1a2b");
    EXPECT_EQ(config["device"]["via_device"], "thermgate_home");

    // The device it names is the bridge's own, which its diagnostics carry.
    for (BridgeDiagnostic what : bridgeDiagnostics) {
        // Each diagnostic repeats the full device description, so the whole of it is checked for
        // each one and not just for the first.
        const Json diagnostic = DiagnosticDiscoveryConfig(Config(), what);
        const Json& device = diagnostic["device"];
        EXPECT_EQ(device["identifiers"], Json({"thermgate_home"}));
        EXPECT_EQ(device["name"], "thermgate home");
        EXPECT_EQ(device["model"], "thermgate-mqtt");
        EXPECT_EQ(device["manufacturer"], "thermgate");
        EXPECT_TRUE(IsVersion(device["sw_version"])) << device.dump();
        // Device and origin report the same program, so the two versions must agree.
        EXPECT_EQ(device["sw_version"], diagnostic["o"]["sw"]);
        // The bridge is the top of the device tree. A link here could only point to itself, as the
        // controllers are reached through it.
        EXPECT_FALSE(device.contains("via_device"));
    }
}

TEST(Discovery, EveryConfigNamesItsOrigin)
{
    std::vector<Json> configs;
    // A sensor, a writable number and a counter pair stand for the element configs; the
    // diagnostics are added below because they are built by a different function.
    for (const ElementConfig& element :
         {Element(0x180, "AUSSENTEMP"), Element(0x180, "KESSELSOLLTEMP", true), Counter(0x180)})
        configs.push_back(DiscoveryConfig(Config(), element));
    for (BridgeDiagnostic what : bridgeDiagnostics)
        configs.push_back(DiagnosticDiscoveryConfig(Config(), what));
    for (const Json& config : configs) {
        SCOPED_TRACE(config["unique_id"].dump());
        // The abbreviated form, as Home Assistant's discovery documents it.
        const Json& origin = config["o"];
        // Exactly the name and the version. An additional origin key fails here and needs a
        // decision in this test.
        EXPECT_EQ(origin.size(), 2u) << origin.dump();
        EXPECT_EQ(origin["name"], "thermgate-mqtt");
        EXPECT_TRUE(IsVersion(origin["sw"])) << origin.dump();
    }
}

TEST(Discovery, AnElementIsAvailableWhileTheBridgeRunsAndReachesServerAndController)
{
    EXPECT_EQ(BridgeStateTopic("home"), "thermgate/home/bridge/state");
    for (const ElementConfig& element : {Element(0x180, "AUSSENTEMP"), Element(0x500, "PROGRAMMSCHALTER", true)}) {
        const Json config = DiscoveryConfig(Config(), element);
        EXPECT_EQ(config["availability"],
                  Json::array({{{"topic", "thermgate/home/bridge/state"}},
                               {{"topic", "thermgate/home/status"}},
                               {{"topic", ControllerStatusTopic("home", element.controller)}}}));
        EXPECT_EQ(config["availability_mode"], "all");
        EXPECT_FALSE(config.contains("availability_topic"));
    }
}

TEST(Discovery, CategoryIconAndPrecisionGoInAsGiven)
{
    // Nothing optional is set yet, so none of these keys may appear, not even with an empty value.
    ElementConfig sensor = Element(0x180, "AUSSENTEMP");
    Json config = DiscoveryConfig(Config(), sensor);
    for (const char* key : {"entity_category", "icon", "suggested_display_precision", "unit_of_measurement",
                            "device_class", "state_class"})
        EXPECT_FALSE(config.contains(key)) << key;

    sensor.entityCategory = "diagnostic";
    sensor.icon = "mdi:thermometer";
    sensor.precision = 1;
    sensor.unit = "°C";
    sensor.deviceClass = "temperature";
    sensor.stateClass = "measurement";
    config = DiscoveryConfig(Config(), sensor);
    ExpectKnownKeys(config);
    EXPECT_EQ(config["entity_category"], "diagnostic");
    EXPECT_EQ(config["icon"], "mdi:thermometer");
    EXPECT_EQ(config["suggested_display_precision"], 1);
    EXPECT_EQ(config["unit_of_measurement"], "°C");
    EXPECT_EQ(config["device_class"], "temperature");
    EXPECT_EQ(config["state_class"], "measurement");
    // Zero is a real precision, meaning no decimals. It must be written out and not be mistaken
    // for the unset state checked at the top of this test.
    sensor.precision = 0;
    EXPECT_EQ(DiscoveryConfig(Config(), sensor)["suggested_display_precision"], 0);

    // The precision is a sensor's; a number has its step.
    ElementConfig number = Element(0x180, "KESSELSOLLTEMP", true);
    number.entityCategory = "config";
    number.icon = "mdi:radiator";
    // Set on purpose although a number has no use for it: the config must drop it while keeping
    // category and icon.
    number.precision = 1;
    config = DiscoveryConfig(Config(), number);
    EXPECT_EQ(config["entity_category"], "config");
    EXPECT_EQ(config["icon"], "mdi:radiator");
    EXPECT_FALSE(config.contains("suggested_display_precision"));
}

TEST(Discovery, ACounterPairIsOneSensorNamedByItsStem)
{
    ElementConfig counter = Counter(0x180);
    // Even a counter marked writable: its total cannot be written.
    counter.writable = true;
    // The writable flag set above would make a plain value a number. The pair stays a sensor, and
    // further down it has no command topic either.
    EXPECT_STREQ(ComponentOf(counter), "sensor");
    EXPECT_EQ(ValueTopic("home", counter), "thermgate/home/180/SOLAR_GESAMTERTRAG");
    // Both indexes go into the id, 0088 for the kWh part and 0089 for the MWh part, which keeps it
    // apart from a config of either part on its own.
    EXPECT_EQ(DiscoveryTopic(Config(), counter), "homeassistant/sensor/thermgate_home/180_0088_0089/config");
    Json config = DiscoveryConfig(Config(), counter);
    ExpectKnownKeys(config);
    EXPECT_EQ(config["unique_id"], "thermgate_home_180_0088_0089");
    // No display name is set, so the stem serves as one. Setting a name below replaces this text
    // and leaves the unique id alone.
    EXPECT_EQ(config["name"], "SOLAR_GESAMTERTRAG");
    EXPECT_EQ(config["state_topic"], "thermgate/home/180/SOLAR_GESAMTERTRAG");
    EXPECT_FALSE(config.contains("command_topic"));
    EXPECT_EQ(config["unit_of_measurement"], "kWh");
    EXPECT_EQ(config["device_class"], "energy");
    EXPECT_EQ(config["state_class"], "total_increasing");
    EXPECT_EQ(config["expire_after"], 3 * 60 + 60);

    counter.name = "Solar yield";
    config = DiscoveryConfig(Config(), counter);
    EXPECT_EQ(config["name"], "Solar yield");
    EXPECT_EQ(config["unique_id"], "thermgate_home_180_0088_0089");
}

TEST(Discovery, NotAvailableIsMappedToUnknownAndDisabledElementsSaySo)
{
    ElementConfig element = Element(0x180, "AUSSENTEMP");
    element.enabled = false;
    const Json config = DiscoveryConfig(Config(), element);
    EXPECT_EQ(config["enabled_by_default"], false);
    // The conversion to std::string throws if the template is missing or not text. The checks look
    // for two fragments and leave the rest of the template's wording free.
    const std::string valueTemplate = config["value_template"];
    EXPECT_NE(valueTemplate.find("'not available'"), std::string::npos);
    // A template that yields None makes Home Assistant show the entity as unknown, instead of
    // taking the words as a reading.
    EXPECT_NE(valueTemplate.find("None"), std::string::npos);
}

TEST(Discovery, TheBridgeDiagnosticsAreDiagnosticEntitiesAvailableWhileTheBridgeRuns)
{
    struct Case {
        BridgeDiagnostic what;
        const char* id;
        const char* component;
    };
    const Case cases[] = {{BridgeDiagnostic::connectivity, "connectivity", "binary_sensor"},
                          {BridgeDiagnostic::requests, "requests", "sensor"},
                          {BridgeDiagnostic::failedRequests, "failed_requests", "sensor"},
                          {BridgeDiagnostic::lastError, "last_error", "sensor"},
                          {BridgeDiagnostic::identification, "identification", "sensor"}};
    ASSERT_EQ(std::size(cases), std::size(bridgeDiagnostics));
    std::vector<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(DiagnosticTopic("home", c.what), std::string("thermgate/home/bridge/") + c.id);
        EXPECT_EQ(DiagnosticDiscoveryTopic(Config(), c.what),
                  std::string("homeassistant/") + c.component + "/thermgate_home/bridge_" + c.id + "/config");
        const Json config = DiagnosticDiscoveryConfig(Config(), c.what);
        ExpectKnownKeys(config);
        EXPECT_EQ(config["unique_id"], std::string("thermgate_home_bridge_") + c.id);
        EXPECT_EQ(config["state_topic"], DiagnosticTopic("home", c.what));
        EXPECT_EQ(config["entity_category"], "diagnostic");
        EXPECT_EQ(config["expire_after"], 90);
        // The bridge's own state must show while the server is lost (and
        // its elements are unavailable): only the bridge's going ends it.
        EXPECT_EQ(config["availability"], Json::array({{{"topic", "thermgate/home/bridge/state"}}}));
        EXPECT_FALSE(config.contains("availability_mode"));
        EXPECT_FALSE(config.contains("availability_topic"));
        ASSERT_TRUE(config["name"].is_string());
        names.push_back(config["name"]);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "every name its own";

    const Json connectivity = DiagnosticDiscoveryConfig(Config(), BridgeDiagnostic::connectivity);
    EXPECT_EQ(connectivity["device_class"], "connectivity");
    EXPECT_EQ(connectivity["payload_on"], "on");
    EXPECT_EQ(connectivity["payload_off"], "off");
    for (BridgeDiagnostic what : {BridgeDiagnostic::requests, BridgeDiagnostic::failedRequests}) {
        const Json rate = DiagnosticDiscoveryConfig(Config(), what);
        EXPECT_EQ(rate["state_class"], "measurement");
        EXPECT_EQ(rate["unit_of_measurement"], "requests/min");
        EXPECT_FALSE(rate.contains("device_class"));
    }
    for (BridgeDiagnostic what : {BridgeDiagnostic::lastError, BridgeDiagnostic::identification}) {
        const Json text = DiagnosticDiscoveryConfig(Config(), what);
        for (const char* key : {"state_class", "unit_of_measurement", "device_class"})
            EXPECT_FALSE(text.contains(key)) << key;
    }
}

TEST(Discovery, CurrentTopicsAreTheElementsAndTheDiagnostics)
{
    BridgeConfig config = Config();
    // A prefix of two levels, to show that it is put in front of the topics and the wildcard as it
    // stands.
    config.discoveryPrefix = "ha/test";
    config.elements = {Element(0x180, "AUSSENTEMP"), Element(0x500, "PROGRAMMSCHALTER", true), Counter(0x180)};
    const std::vector<std::string> topics = CurrentDiscoveryTopics(config);
    // Three elements and five diagnostics make eight topics. The counter pair counts once,
    // although it is read from two rows. Size and membership together rule out surplus topics.
    EXPECT_EQ(topics.size(), config.elements.size() + std::size(bridgeDiagnostics));
    for (const ElementConfig& element : config.elements)
        EXPECT_TRUE(Contains(topics, DiscoveryTopic(config, element)));
    for (BridgeDiagnostic what : bridgeDiagnostics)
        EXPECT_TRUE(Contains(topics, DiagnosticDiscoveryTopic(config, what)));
    // Each "+" stands for exactly one level, here the component and the object id. The gateway's
    // level is fixed, so configs of other gateways do not match.
    EXPECT_EQ(DiscoveryWildcard(config), "ha/test/+/thermgate_home/+/config");
}

TEST(Discovery, GhostsAreOldConfigsOfThisGatewayAndTheirValuesBelowItsBase)
{
    BridgeConfig config = Config();
    config.elements = {Element(0x180, "AUSSENTEMP"), Element(0x180, "KESSELSOLLTEMP", true)};
    const std::string current = DiscoveryTopic(config, config.elements[0]);
    const std::string prefix = "homeassistant/";

    struct Case {
        const char* what;
        std::string topic;
        std::string payload;
        std::vector<std::string> ghosts;
    };
    const std::vector<Case> cases = {
        {"a current config stays", current, DiscoveryConfig(config, config.elements[0]).dump(), {}},
        {"a current diagnostic stays",
         DiagnosticDiscoveryTopic(config, BridgeDiagnostic::requests),
         DiagnosticDiscoveryConfig(config, BridgeDiagnostic::requests).dump(),
         {}},
        {"a removed element goes with its value",
         prefix + "sensor/thermgate_home/180_000e/config",
         R"({"unique_id": "thermgate_home_180_000e", "state_topic": "thermgate/home/180/SPEICHERISTTEMP"})",
         {prefix + "sensor/thermgate_home/180_000e/config", "thermgate/home/180/SPEICHERISTTEMP"}},
        {"an abbreviated state topic counts too",
         prefix + "sensor/thermgate_home/180_0011/config",
         R"({"stat_t": "thermgate/home/180/RAUMSOLLTEMP_I"})",
         {prefix + "sensor/thermgate_home/180_0011/config", "thermgate/home/180/RAUMSOLLTEMP_I"}},
        {"a changed component leaves the value that is still published",
         prefix + "sensor/thermgate_home/180_0002/config",
         R"({"state_topic": "thermgate/home/180/KESSELSOLLTEMP"})",
         {prefix + "sensor/thermgate_home/180_0002/config"}},
        {"an old config naming the status keeps the status",
         prefix + "binary_sensor/thermgate_home/bridge_old/config",
         R"({"state_topic": "thermgate/home/status"})",
         {prefix + "binary_sensor/thermgate_home/bridge_old/config"}},
        {"an old config naming the bridge's state keeps the state",
         prefix + "binary_sensor/thermgate_home/bridge_running/config",
         R"({"state_topic": "thermgate/home/bridge/state"})",
         {prefix + "binary_sensor/thermgate_home/bridge_running/config"}},
        {"another gateway is never touched",
         prefix + "sensor/thermgate_other/180_000e/config",
         R"({"state_topic": "thermgate/other/180/SPEICHERISTTEMP"})",
         {}},
        {"a gateway whose name only begins alike neither",
         prefix + "sensor/thermgate_homes/180_000e/config",
         R"({"state_topic": "thermgate/homes/180/SPEICHERISTTEMP"})",
         {}},
        {"a state topic outside the base is ignored",
         prefix + "sensor/thermgate_home/180_0003/config",
         R"({"state_topic": "thermgate/other/180/AUSSENTEMP"})",
         {prefix + "sensor/thermgate_home/180_0003/config"}},
        {"a state topic that merely begins alike is ignored",
         prefix + "sensor/thermgate_home/180_0004/config",
         R"({"state_topic": "thermgate/homes/180/AUSSENTEMP"})",
         {prefix + "sensor/thermgate_home/180_0004/config"}},
        {"wildcards are never deleted",
         prefix + "sensor/thermgate_home/180_0005/config",
         R"({"state_topic": "thermgate/home/#"})",
         {prefix + "sensor/thermgate_home/180_0005/config"}},
        {"a state topic that is no text is ignored",
         prefix + "sensor/thermgate_home/180_0006/config",
         R"({"state_topic": ["thermgate/home/180/X"]})",
         {prefix + "sensor/thermgate_home/180_0006/config"}},
        {"malformed JSON still deletes the config",
         prefix + "sensor/thermgate_home/180_0007/config",
         R"({"state_topic": "thermgate/home/180/X")",
         {prefix + "sensor/thermgate_home/180_0007/config"}},
        {"bytes that are no JSON at all",
         prefix + "sensor/thermgate_home/180_0008/config",
         "\xff\xfe{",
         {prefix + "sensor/thermgate_home/180_0008/config"}},
        {"an empty payload is deleted already", prefix + "sensor/thermgate_home/180_0009/config", "", {}},
        {"more levels than a config has", prefix + "sensor/thermgate_home/x/180_000a/config", "{}", {}},
        {"another prefix", "other/sensor/thermgate_home/180_000b/config", "{}", {}},
        {"not a config", prefix + "sensor/thermgate_home/180_000c/state", "{}", {}},
        {"a control left out takes its value and attributes with its state",
         prefix + "number/thermgate_home/180_0013/config",
         R"({"state_topic": "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/state"})",
         {prefix + "number/thermgate_home/180_0013/config", "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/state",
          "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP", "thermgate/home/180/EINSTELL_SPEICHERSOLLTEMP/attributes"}},
        {"a control turned read-only keeps the value that is still published",
         prefix + "number/thermgate_home/180_000c/config",
         R"({"state_topic": "thermgate/home/180/AUSSENTEMP/state"})",
         {prefix + "number/thermgate_home/180_000c/config", "thermgate/home/180/AUSSENTEMP/state",
          "thermgate/home/180/AUSSENTEMP/attributes"}},
        {"a control's state that is still published stays",
         prefix + "select/thermgate_home/180_0002/config",
         R"({"state_topic": "thermgate/home/180/KESSELSOLLTEMP/state"})",
         {prefix + "select/thermgate_home/180_0002/config"}},
    };
    std::vector<std::pair<std::string, std::string>> all;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GhostTopics(config, {{c.topic, c.payload}}), c.ghosts);
        all.emplace_back(c.topic, c.payload);
        expected.insert(expected.end(), c.ghosts.begin(), c.ghosts.end());
    }
    // All at once: the same, each topic once.
    all.emplace_back(cases[2].topic, cases[2].payload);
    EXPECT_EQ(GhostTopics(config, all), expected);
}

TEST(Discovery, TheBusDiagnosticsBelongToTheBridgeDeviceWhenAMonitorPortIsConfigured)
{
    BridgeConfig config = Config();
    config.elements = {Element(0x180, "AUSSENTEMP")};
    std::vector<BridgeDiagnostic> diagnostics = DiagnosticsOf(config);
    EXPECT_EQ(diagnostics, std::vector<BridgeDiagnostic>(std::begin(bridgeDiagnostics), std::end(bridgeDiagnostics)));
    for (BridgeDiagnostic what : busDiagnostics)
        EXPECT_FALSE(Contains(CurrentDiscoveryTopics(config), DiagnosticDiscoveryTopic(config, what)));

    config.monitorPort = 29536;
    diagnostics = DiagnosticsOf(config);
    EXPECT_EQ(diagnostics.size(), std::size(bridgeDiagnostics) + std::size(busDiagnostics));
    const std::vector<std::string> topics = CurrentDiscoveryTopics(config);
    EXPECT_EQ(topics.size(), config.elements.size() + diagnostics.size());
    const Json bridgeDevice = DiagnosticDiscoveryConfig(config, BridgeDiagnostic::connectivity)["device"];
    ASSERT_EQ(bridgeDevice["identifiers"], Json::array({"thermgate_home"}));

    struct Case {
        BridgeDiagnostic what;
        const char* id;
        const char* unit;
        int precision;
    };
    const Case cases[] = {{BridgeDiagnostic::busLoad, "bus_load", "%", 1},
                          {BridgeDiagnostic::busFrames, "bus_frames", "frames/min", 0},
                          {BridgeDiagnostic::busUnanswered, "bus_unanswered", "requests/min", 1}};
    ASSERT_EQ(std::size(cases), std::size(busDiagnostics));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(std::find(diagnostics.begin(), diagnostics.end(), c.what) != diagnostics.end());
        EXPECT_EQ(DiagnosticTopic("home", c.what), std::string("thermgate/home/bridge/") + c.id);
        const std::string topic = DiagnosticDiscoveryTopic(config, c.what);
        EXPECT_EQ(topic, std::string("homeassistant/sensor/thermgate_home/bridge_") + c.id + "/config");
        EXPECT_TRUE(Contains(topics, topic));
        const Json object = DiagnosticDiscoveryConfig(config, c.what);
        ExpectKnownKeys(object);
        EXPECT_EQ(object["unique_id"], std::string("thermgate_home_bridge_") + c.id);
        EXPECT_EQ(object["state_topic"], DiagnosticTopic("home", c.what));
        EXPECT_EQ(object["device"], bridgeDevice);
        EXPECT_EQ(object["entity_category"], "diagnostic");
        EXPECT_EQ(object["state_class"], "measurement");
        EXPECT_EQ(object["unit_of_measurement"], c.unit);
        EXPECT_EQ(object["suggested_display_precision"], c.precision);
        EXPECT_FALSE(object.contains("device_class"));
        // Like the bridge's other diagnostics: available while the bridge
        // runs, an expiry of three readings missed.
        EXPECT_EQ(object["availability"], Json::array({{{"topic", "thermgate/home/bridge/state"}}}));
        EXPECT_EQ(object["expire_after"], 90);
        ASSERT_TRUE(object["icon"].is_string());

        // What Home Assistant takes of a sensor, as the configuration's
        // elements are held to it.
        EntityDescription entity;
        entity.component = "sensor";
        entity.numeric = true;
        entity.name = c.id;
        entity.unit = object["unit_of_measurement"];
        entity.stateClass = object["state_class"];
        entity.entityCategory = object["entity_category"];
        entity.icon = object["icon"];
        entity.precision = object["suggested_display_precision"];
        for (const RuleBreach& breach : HomeAssistantBreaches(entity))
            ADD_FAILURE() << breach.message;
    }
    // The expiry follows the interval of the readings.
    config.statisticsIntervalSeconds = 2;
    EXPECT_EQ(DiagnosticDiscoveryConfig(config, BridgeDiagnostic::busLoad)["expire_after"], 6);
}

TEST(Discovery, TheBusDiagnosticsOfAMonitorPortNoLongerConfiguredAreGhosts)
{
    BridgeConfig withPort = Config();
    withPort.elements = {Element(0x180, "AUSSENTEMP")};
    withPort.monitorPort = 29536;
    // A copy, so that the two configs differ in nothing but the port and the different results can
    // be put down to it.
    BridgeConfig withoutPort = withPort;
    withoutPort.monitorPort = 0;
    for (BridgeDiagnostic what : busDiagnostics) {
        const std::string topic = DiagnosticDiscoveryTopic(withPort, what);
        // What the broker would still hold from the time with the port: the topic and the payload
        // that the bridge itself generated.
        const std::vector<std::pair<std::string, std::string>> collected = {
            {topic, DiagnosticDiscoveryConfig(withPort, what).dump()}};
        EXPECT_TRUE(GhostTopics(withPort, collected).empty()) << topic;
        // The config topic comes first, followed by the value topic taken from the payload's
        // state_topic, for example "thermgate/home/bridge/bus_load". It lies below this gateway's
        // base and no current diagnostic publishes there any more.
        EXPECT_EQ(GhostTopics(withoutPort, collected),
                  (std::vector<std::string>{topic, DiagnosticTopic(withPort.gateway, what)}));
    }
}
