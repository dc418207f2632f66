// The bridge's configuration file read into its settings.
#include <gtest/gtest.h>

#include "dictionary/ElsterTable.h"
#include "mqttbridge/BridgeConfig.h"

namespace {

bool Parse(const std::string& text, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    return ParseBridgeConfig(text, "my-host.example.org", config, errors);
}

std::string Describe(const std::vector<ConfigError>& errors)
{
    std::string text;
    for (const ConfigError& error : errors)
        text += std::to_string(error.line) + ": " + error.message + "\n";
    return text;
}

}  // namespace

TEST(BridgeConfig, ReadsEveryKeyAndKeepsTheDefaultsOfTheRest)
{
    const std::string text = R"(gateway = "home"
discovery_prefix = "ha"
refresh = 600
write_interval = 30

[server]
host = "gw.local"
port = 6000

[mqtt]
host = "broker"
port = 8883
client_id = "me"
user = "u"
password_file = "/p"
ca_file = "/ca"

[[element]]
controller = 0x180
element = "aussentemp"
interval = 60
unit = "°C"
device_class = "temperature"
state_class = "measurement"
name = "Outside"

[[element]]
controller = 0x500
element = 0x0112
interval = 300
writable = true
enabled = false

[[element]]
controller = 0x180
element = "KESSELSOLLTEMP"
interval = 30
writable = true
min = 20
max = 60.5
step = 0.5
)";
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(Parse(text, config, errors)) << Describe(errors);
    // refresh is read no more: accepted, with a word.
    ASSERT_EQ(config.warnings.size(), 1u) << Describe(config.warnings);
    EXPECT_EQ(config.warnings[0].line, 3);
    EXPECT_EQ(config.gateway, "home");
    EXPECT_EQ(config.discoveryPrefix, "ha");
    EXPECT_EQ(config.writeIntervalSeconds, 30);
    EXPECT_EQ(config.serverHost, "gw.local");
    EXPECT_EQ(config.serverPort, 6000);
    EXPECT_EQ(config.mqttHost, "broker");
    EXPECT_EQ(config.mqttPort, 8883);
    EXPECT_EQ(config.clientId, "me");
    EXPECT_EQ(config.user, "u");
    EXPECT_EQ(config.passwordFile, "/p");
    EXPECT_EQ(config.caFile, "/ca");
    ASSERT_EQ(config.elements.size(), 3u);

    const ElementConfig& outside = config.elements[0];
    EXPECT_EQ(outside.line, 18);
    EXPECT_EQ(outside.controller, 0x180);
    EXPECT_STREQ(ElsterTable[outside.row].name, "AUSSENTEMP");
    EXPECT_EQ(outside.intervalSeconds, 60);
    EXPECT_EQ(outside.unit, "°C");
    EXPECT_EQ(outside.deviceClass, "temperature");
    EXPECT_EQ(outside.stateClass, "measurement");
    EXPECT_EQ(outside.name, "Outside");
    EXPECT_FALSE(outside.writable);
    EXPECT_TRUE(outside.enabled);

    const ElementConfig& mode = config.elements[1];
    EXPECT_STREQ(ElsterTable[mode.row].name, "PROGRAMMSCHALTER");
    EXPECT_TRUE(mode.writable);
    EXPECT_FALSE(mode.enabled);
    EXPECT_FALSE(mode.hasLimits);

    const ElementConfig& boiler = config.elements[2];
    EXPECT_TRUE(boiler.hasLimits);
    EXPECT_DOUBLE_EQ(boiler.min, 20);
    EXPECT_DOUBLE_EQ(boiler.max, 60.5);
    EXPECT_DOUBLE_EQ(boiler.step, 0.5);
}

TEST(BridgeConfig, DefaultsComeFromTheHostName)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(Parse("[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 1\n", config, errors))
        << Describe(errors);
    EXPECT_EQ(config.gateway, "my-host_example_org");
    EXPECT_EQ(config.clientId, "thermgate-my-host_example_org");
    EXPECT_EQ(config.discoveryPrefix, "homeassistant");
    EXPECT_EQ(config.writeIntervalSeconds, 60);
    EXPECT_EQ(config.serverPort, 5524);
    EXPECT_EQ(config.mqttPort, 1883);
    EXPECT_EQ(CleanGatewayName(""), "gateway");
}

TEST(BridgeConfig, EveryErrorNamesItsLine)
{
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"[server]\nport = \"x\"\n", 2, "port must be a whole number"},
        {"[server]\nhots = \"x\"\n[[element]]\ncontroller = 0x180\nelement = 12\ninterval = 1\n", 2,
         "unknown key \"hots\" in [server]"},
        {"[[element]]\ncontroller = \"0x180\"\nelement = 12\ninterval = 1\n", 2, "controller must be a CAN id"},
        {"[[element]]\ncontroller = 0x180\nelement = 65535\ninterval = 1\n", 3, "no element of the table"},
        {"[[element]]\ncontroller = 0x180\nelement = 12\ninterval = 0\n", 4, "interval must be from 1"},
        {"[[element]]\ncontroller = 0x180\nelement = 12\ninterval = 1\nwritable = \"yes\"\n", 5,
         "writable must be true or false"},
        {"[[element]]\ncontroller = 0x180\nelement = 12\ninterval = 1\nwritable = true\nmin = 0\nmax = 0\nstep = 1\n",
         7, "max must be above min"},
        {"[[element]]\ncontroller = 0x180\nelement = \"UHRZEIT\"\ninterval = 1\nwritable = true\n", 5,
         "writable is for numbers, on/off and operating modes"},
        {"element = 3\n", 1, "elements are written as [[element]] tables"},
        {"\n", 1, "the file configures no [[element]]"},
        {"[[element]]\ninterval = 1\n", 1, "needs controller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(Parse(c.text, config, errors));
        bool found = false;
        for (const ConfigError& error : errors)
            found = found || (error.line == c.line && error.message.find(c.message) != std::string::npos);
        EXPECT_TRUE(found) << Describe(errors);
    }
}

TEST(BridgeConfig, NumericRangesFollowTheTypes)
{
    double lowest = 0, highest = 0, resolution = 0;
    ASSERT_TRUE(NumericRange(et_dec_val, lowest, highest, resolution));
    EXPECT_DOUBLE_EQ(lowest, -3276.7);
    EXPECT_DOUBLE_EQ(resolution, 0.1);
    ASSERT_TRUE(NumericRange(et_byte, lowest, highest, resolution));
    EXPECT_DOUBLE_EQ(highest, 127);
    for (uint8_t type : {et_on_off, et_mode, et_zeit, et_err_nr, et_version})
        EXPECT_FALSE(NumericRange(type, lowest, highest, resolution)) << int(type);
}

namespace {

std::string WritableBoiler(const std::string& limits)
{
    return "[[element]]\ncontroller = 0x180\nelement = \"KESSELSOLLTEMP\"\ninterval = 60\nwritable = true\n" + limits;
}

}  // namespace

TEST(BridgeConfig, LimitsLieOnTheGridOfTheTypeAndOfTheStep)
{
    struct Case {
        std::string limits;
        int line;             // 0: the file is fine
        const char* message;  // part of the error on that line
    };
    // KESSELSOLLTEMP counts in tenths.
    const std::vector<Case> cases = {
        {"min = 20\nmax = 60\nstep = 0.5\n", 0, ""},
        {"min = 20.5\nmax = 60.5\nstep = 0.5\n", 0, ""},
        {"min = -3276.7\nmax = 3276.7\nstep = 0.1\n", 0, ""},
        {"min = 20\nmax = 60\nstep = 40\n", 0, ""},
        {"min = 20.3\nmax = 59.9\nstep = 0.2\n", 0, ""},
        {"min = 30.0000001\nmax = 60\nstep = 0.5\n", 6, "min 30.0000001 does not fit"},
        {"min = 20\nmax = 59.99\nstep = 0.5\n", 7, "max 59.99 does not fit"},
        {"min = 20\nmax = 60\nstep = 1e-300\n", 8, "step must be a positive multiple of 0.1"},
        {"min = 20\nmax = 60\nstep = 0.05\n", 8, "step must be a positive multiple of 0.1"},
        {"min = 20\nmax = 60\nstep = -0.5\n", 8, "step must be a positive multiple of 0.1"},
        {"min = 20\nmax = 60\nstep = 0.0\n", 8, "step must be a positive multiple of 0.1"},
        {"min = 20\nmax = 60.2\nstep = 0.5\n", 7, "max 60.2 is not min 20 plus whole steps of 0.5"},
        {"min = 20\nmax = 60\nstep = 0.3\n", 7, "max 60 is not min 20 plus whole steps of 0.3"},
        {"min = nan\nmax = 60\nstep = 0.5\n", 6, "min nan does not fit"},
        {"min = 20\nmax = inf\nstep = 0.5\n", 7, "max inf does not fit"},
        {"min = 20\nmax = 60\nstep = 1e300\n", 8, "step must be a positive multiple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limits);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        const bool ok = Parse(WritableBoiler(c.limits), config, errors);
        if (c.line == 0) {
            EXPECT_TRUE(ok) << Describe(errors);
            continue;
        }
        EXPECT_FALSE(ok);
        bool found = false;
        for (const ConfigError& error : errors)
            found = found || (error.line == c.line && error.message.find(c.message) != std::string::npos);
        EXPECT_TRUE(found) << Describe(errors);
    }
}

TEST(BridgeConfig, TextsMustBePrintable)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_FALSE(
        Parse("[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n"
              "name = \"out\\u001b[2Jside\"\n",
              config, errors));
    ASSERT_EQ(errors.size(), 1u) << Describe(errors);
    EXPECT_EQ(errors[0].line, 5);
    EXPECT_NE(errors[0].message.find("name must be printable text"), std::string::npos) << errors[0].message;
}

TEST(BridgeConfig, MessagesShowTheFilesBytesSafely)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_FALSE(Parse("[[element]]\ncontroller = 0x180\nelement = \"A\\u001b[31m\"\ninterval = 60\n", config, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].message.find("unknown element \"A\\x1b[31m\""), std::string::npos) << errors[0].message;
}

TEST(BridgeConfig, TooLargeAndTooDeepTextsAreRefusedBeforeParsing)
{
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    const std::string element = "[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n";
    std::string dotted = "a";
    std::string inlineTables = "x = ";
    for (int i = 0; i < 50000; ++i) {
        dotted += ".a";
        inlineTables += "{a = ";
    }
    const std::vector<Case> cases = {
        {"\n" + dotted + " = 1\n", 2, "nested deeper than 32 levels"},
        {"# c\n\n[" + dotted + "]\n", 3, "nested deeper than 32 levels"},
        {"x = " + std::string(100000, '[') + "\n", 1, "nested deeper than 32 levels"},
        {"\n\n" + inlineTables + "\n", 3, "nested deeper than 32 levels"},
        {element + "# " + std::string(1024 * 1024, 'x') + "\nrefresh = 5\n", 5, "passes 1048576 bytes (1 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(Parse(c.text, config, errors));
        ASSERT_EQ(errors.size(), 1u) << Describe(errors).substr(0, 400);
        EXPECT_EQ(errors[0].line, c.line);
        EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
    }
}

TEST(BridgeConfig, TheLimitsOfAWritableNumberAreValuesASetTakes)
{
    // 128 of this type travels as the code of "not available".
    const std::string element =
        "[[element]]\ncontroller = 0x180\nelement = \"MAX_HYSTERESE\"\ninterval = 60\nwritable = true\n";
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_FALSE(Parse(element + "min = 128\nmax = 256\nstep = 1\n", config, errors));
    ASSERT_EQ(errors.size(), 1u) << Describe(errors);
    EXPECT_EQ(errors[0].line, 6);
    EXPECT_NE(errors[0].message.find("min 128 cannot be written"), std::string::npos) << errors[0].message;
    EXPECT_TRUE(Parse(element + "min = 129\nmax = 256\nstep = 1\n", config, errors)) << Describe(errors);
    // Read-only, the same limits only describe the value.
    EXPECT_TRUE(
        Parse("[[element]]\ncontroller = 0x180\nelement = \"MAX_HYSTERESE\"\ninterval = 60\n"
              "min = 128\nmax = 256\nstep = 1\n",
              config, errors))
        << Describe(errors);
}

namespace {

std::string Element(const std::string& name, const std::string& keys = "", const std::string& controller = "0x180")
{
    return "[[element]]\ncontroller = " + controller + "\nelement = \"" + name + "\"\ninterval = 60\n" + keys;
}

const char* const boilerLimits = "writable = true\nmin = 30\nmax = 60\nstep = 0.5\n";

// Whether an error of that line holds the text.
bool HasError(const std::vector<ConfigError>& errors, int line, const std::string& text)
{
    for (const ConfigError& error : errors) {
        if (error.line == line && error.message.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

TEST(BridgeConfig, CategoryIconAndPrecisionAreRead)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(Parse(Element("AUSSENTEMP",
                              "entity_category = \"diagnostic\"\nicon = \"mdi:thermometer-lines\"\n"
                              "precision = 1\n") +
                          Element("KESSELSOLLTEMP", std::string(boilerLimits) + "entity_category = \"config\"\n"
                                                                                "icon = \"mdi:Water-Boiler2\"\n") +
                          Element("WW_ECO", "writable = true\nentity_category = \"config\"\n"),
                      config, errors))
        << Describe(errors);
    ASSERT_EQ(config.elements.size(), 3u);
    EXPECT_EQ(config.elements[0].entityCategory, "diagnostic");
    EXPECT_EQ(config.elements[0].icon, "mdi:thermometer-lines");
    EXPECT_EQ(config.elements[0].precision, 1);
    EXPECT_EQ(config.elements[1].entityCategory, "config");
    EXPECT_EQ(config.elements[1].precision, -1);
    EXPECT_EQ(config.elements[2].entityCategory, "config");
    EXPECT_EQ(config.elements[2].icon, "");
}

TEST(BridgeConfig, WhatHomeAssistantTakesIsAccepted)
{
    const std::vector<std::string> texts = {
        Element("AUSSENTEMP", "unit = \"K\"\n"),
        Element("AUSSENTEMP", "unit = \"°F\"\ndevice_class = \"temperature\"\nstate_class = \"measurement\"\n"),
        Element("AUSSENTEMP", "device_class = \"\"\nunit = \"\"\nstate_class = \"\"\n"),
        Element("AUSSENTEMP", "device_class = \"temperature_delta\"\nunit = \"K\"\n"),
        Element("FEHLERMELDUNG", "unit = \"Stück\"\nstate_class = \"total\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"energy\"\nunit = \"MWh\"\nstate_class = \"total_increasing\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"energy\"\nunit = \"GJ\"\nstate_class = \"total\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"power\"\nunit = \"kW\"\nstate_class = \"measurement\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"pressure\"\nunit = \"cbar\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"duration\"\nunit = \"h\"\nstate_class = \"total_increasing\"\n"),
        // The micro sign is taken for the Greek mu that Home Assistant writes.
        Element("FEHLERMELDUNG", "device_class = \"duration\"\nunit = \"\u00b5s\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"duration\"\nunit = \"\u03bcs\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"power_factor\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"aqi\"\n"),
        Element("FEHLERMELDUNG", "device_class = \"monetary\"\nunit = \"EUR\"\nstate_class = \"total\"\n"),
        Element("KESSELSOLLTEMP", std::string(boilerLimits) + "device_class = \"temperature\"\nunit = \"°C\"\n"),
        Element("MAX_HYSTERESE",
                "writable = true\nmin = 1\nmax = 20\nstep = 1\ndevice_class = \"duration\"\n"
                "unit = \"min\"\n"),
        Element("WW_ECO", "device_class = \"running\"\n"),
        Element("WW_ECO", "writable = true\ndevice_class = \"outlet\"\n"),
        Element("WW_ECO", "writable = true\ndevice_class = \"switch\"\nentity_category = \"diagnostic\"\n"),
        Element("UHRZEIT", "icon = \"mdi:clock\"\nentity_category = \"diagnostic\"\n"),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_TRUE(Parse(text, config, errors)) << Describe(errors);
    }
}

TEST(BridgeConfig, WhatHomeAssistantRefusesIsAnErrorOfItsLine)
{
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    const std::vector<Case> cases = {
        // Device classes: each component its own list.
        {Element("AUSSENTEMP", "device_class = \"temprature\"\n"), 5,
         "device_class \"temprature\" is none of Home Assistant's sensor device classes"},
        {Element("AUSSENTEMP", "device_class = \"Temperature\"\nunit = \"°C\"\n"), 5, "is none of"},
        {Element("KESSELSOLLTEMP", std::string(boilerLimits) + "device_class = \"timestamp\"\n"), 9,
         "is none of Home Assistant's number device classes"},
        {Element("FEHLERMELDUNG", "device_class = \"timestamp\"\n"), 5, "is for values the bridge does not send"},
        {Element("UHRZEIT", "device_class = \"duration\"\n"), 5, "device_class duration is for numbers; UHRZEIT"},
        {Element("WW_ECO", "device_class = \"temperature\"\n"), 5,
         "device_class \"temperature\" is none of a binary_sensor's: battery, battery_charging"},
        {Element("WW_ECO", "writable = true\ndevice_class = \"plug\"\n"), 6,
         "device_class \"plug\" is none of a switch's: outlet, switch"},
        {Element("PROGRAMMSCHALTER", "writable = true\ndevice_class = \"enum\"\n", "0x500"), 6,
         "PROGRAMMSCHALTER is a select in Home Assistant: it takes no device_class"},
        // Units: exactly one of the device class's.
        {Element("FEHLERMELDUNG", "device_class = \"energy\"\nunit = \"kwh\"\n"), 6,
         "unit \"kwh\" is not one of device_class energy's units: J, kJ, MJ, GJ, mWh, Wh, kWh, MWh"},
        {Element("AUSSENTEMP", "unit = \"C\"\ndevice_class = \"temperature\"\n"), 5,
         "unit \"C\" is not one of device_class temperature's units: °C, °F, K"},
        {Element("AUSSENTEMP", "unit = \"%\"\n"), 5, "the device class comes from the element table"},
        {Element("FEHLERMELDUNG", "device_class = \"temperature\"\n"), 5,
         "device_class temperature needs a unit: °C, °F, K"},
        {Element("AUSSENTEMP", "unit = \"\"\n"), 5, "device_class temperature needs a unit"},
        {Element("FEHLERMELDUNG", "device_class = \"power\"\nunit = \"kWh\"\n"), 6, "W, kW, MW"},
        {Element("FEHLERMELDUNG", "device_class = \"aqi\"\nunit = \"%\"\n"), 6, "device_class aqi takes no unit"},
        {Element("FEHLERMELDUNG", "device_class = \"monetary\"\nunit = \"€\"\n"), 6, "currency code of ISO 4217"},
        {Element("UHRZEIT", "unit = \"h\"\n"), 5, "unit is for numbers; UHRZEIT is not a number"},
        {Element("PROGRAMMSCHALTER", "writable = true\nunit = \"x\"\n", "0x500"), 6, "it takes no unit"},
        {Element("WW_ECO", "writable = true\nunit = \"W\"\n"), 6, "WW_ECO is a switch in Home Assistant"},
        // State classes: sensors of numbers only, and the device class's.
        {Element("UHRZEIT", "state_class = \"measurement\"\n"), 5,
         "state_class is for numbers; UHRZEIT is not a number"},
        {Element("FEHLERMELDUNG", "state_class = \"Measurement\"\n"), 5,
         "state_class must be measurement, total or total_increasing"},
        {Element("FEHLERMELDUNG", "device_class = \"energy\"\nunit = \"kWh\"\nstate_class = \"measurement\"\n"), 7,
         "state_class measurement does not go with device_class energy: it takes total or total_increasing"},
        {Element("AUSSENTEMP", "state_class = \"total_increasing\"\n"), 5,
         "state_class total_increasing does not go with device_class temperature: it takes measurement"},
        {Element("KESSELSOLLTEMP", std::string(boilerLimits) + "state_class = \"measurement\"\n"), 9,
         "KESSELSOLLTEMP is a number in Home Assistant (it is writable): state_class is for sensors only"},
        {Element("PROGRAMMSCHALTER", "writable = true\nstate_class = \"measurement\"\n", "0x500"), 6,
         "it takes no state_class"},
        {Element("WW_ECO", "state_class = \"measurement\"\n"), 5, "WW_ECO is a binary_sensor in Home Assistant"},
        // Category, icon, precision.
        {Element("AUSSENTEMP", "entity_category = \"config\"\n"), 5,
         "entity_category config is for writable elements: Home Assistant refuses it on a sensor"},
        {Element("WW_ECO", "entity_category = \"config\"\n"), 5, "refuses it on a binary_sensor"},
        {Element("AUSSENTEMP", "entity_category = \"system\"\n"), 5, "entity_category must be diagnostic or config"},
        {Element("AUSSENTEMP", "icon = \"thermometer\"\n"), 5, "icon must be \"mdi:\" and a name"},
        {Element("AUSSENTEMP", "icon = \"mdi:\"\n"), 5, "icon must be"},
        {Element("AUSSENTEMP", "icon = \"mdi:thermo meter\"\n"), 5, "icon must be"},
        {Element("AUSSENTEMP", "icon = \"hass:thermometer\"\n"), 5, "icon must be"},
        {Element("AUSSENTEMP", "precision = 7\n"), 5, "precision must be from 0 to 6"},
        {Element("AUSSENTEMP", "precision = 1.5\n"), 5, "precision must be a whole number"},
        {Element("KESSELSOLLTEMP", std::string(boilerLimits) + "precision = 1\n"), 9,
         "precision is for read-only numbers; KESSELSOLLTEMP is a number in Home Assistant"},
        {Element("UHRZEIT", "precision = 0\n"), 5, "precision is for read-only numbers; UHRZEIT is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(Parse(c.text, config, errors));
        EXPECT_TRUE(HasError(errors, c.line, c.message)) << Describe(errors);
    }
}

TEST(BridgeConfig, UnitAndClassesComeFromTheElementTableUnlessWritten)
{
    struct Case {
        std::string text;
        const char* unit;
        const char* deviceClass;
        const char* stateClass;
    };
    const std::vector<Case> cases = {
        // A temperature with decimals: a sensor gets all three, a number no state class.
        {Element("AUSSENTEMP"), "°C", "temperature", "measurement"},
        {Element("KESSELSOLLTEMP", boilerLimits), "°C", "temperature", ""},
        // Whole numbers or no temperature: nothing.
        {Element("VERDAMPFERTEMP"), "", "", ""},
        {Element("FEHLERMELDUNG"), "", "", ""},
        {Element("AUSSENTEMPVERZOEGERUNG"), "", "", ""},
        {Element("UHRZEIT"), "", "", ""},
        // What is written wins; the rest still comes from the table.
        {Element("AUSSENTEMP", "unit = \"K\"\n"), "K", "temperature", "measurement"},
        {Element("AUSSENTEMP", "state_class = \"\"\n"), "°C", "temperature", ""},
        {Element("AUSSENTEMP", "name = \"Outside\"\n"), "°C", "temperature", "measurement"},
        // The table's unit and state class are its device class's.
        {Element("AUSSENTEMP", "device_class = \"\"\n"), "", "", ""},
        {Element("AUSSENTEMP", "device_class = \"temperature_delta\"\nunit = \"K\"\n"), "K", "temperature_delta", ""},
        // An energy counter.
        {Element("WAERMEERTRAG_HEIZ_SUM"), "kWh", "energy", "total_increasing"},
        {Element("WAERMEERTRAG_HEIZ_SUM", "unit = \"MWh\"\nstate_class = \"total\"\n"), "MWh", "energy", "total"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        ASSERT_TRUE(Parse(c.text, config, errors)) << Describe(errors);
        ASSERT_EQ(config.elements.size(), 1u);
        EXPECT_EQ(config.elements[0].unit, c.unit);
        EXPECT_EQ(config.elements[0].deviceClass, c.deviceClass);
        EXPECT_EQ(config.elements[0].stateClass, c.stateClass);
    }
}

TEST(BridgeConfig, CounterPairsAreThePairsOfTheTable)
{
    const std::vector<CounterPair> pairs = CounterPairs();
    ASSERT_FALSE(pairs.empty());
    bool heating = false;
    int previous = -1;
    for (const CounterPair& pair : pairs) {
        SCOPED_TRACE(pair.stem);
        EXPECT_EQ(ElsterTable[pair.kwhRow].name, pair.stem + "_KWH");
        EXPECT_EQ(ElsterTable[pair.mwhRow].name, pair.stem + "_MWH");
        EXPECT_GT(pair.kwhRow, previous) << "in table order";
        previous = pair.kwhRow;
        if (pair.stem == "WAERMEERTRAG_HEIZ_SUM") {
            heating = true;
            EXPECT_EQ(ElsterTable[pair.kwhRow].index, 0x0930);
            EXPECT_EQ(ElsterTable[pair.mwhRow].index, 0x0931);
        }
    }
    EXPECT_TRUE(heating);
    // Every stem of the table is there: each _KWH with its _MWH.
    size_t expected = 0;
    for (int row = 0; row < ElsterTableSize; ++row) {
        const std::string name = ElsterTable[row].name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "_KWH") == 0) {
            const std::string mwh = name.substr(0, name.size() - 4) + "_MWH";
            for (int other = 0; other < ElsterTableSize; ++other)
                expected += mwh == ElsterTable[other].name ? 1 : 0;
        }
    }
    EXPECT_EQ(pairs.size(), expected);
}

TEST(BridgeConfig, ACounterIsConfiguredByTheStemOfItsPair)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(Parse(Element("waermeertrag_heiz_sum") + Element("WAERMEERTRAG_WW_SUM_KWH") +
                          Element("WAERMEERTRAG_HEIZ_SUM", "", "0x500"),
                      config, errors))
        << Describe(errors);
    ASSERT_EQ(config.elements.size(), 3u);
    const ElementConfig& counter = config.elements[0];
    EXPECT_TRUE(counter.IsCounter());
    EXPECT_EQ(counter.stem, "WAERMEERTRAG_HEIZ_SUM");
    EXPECT_EQ(ElsterTable[counter.row].index, 0x0930);
    EXPECT_EQ(ElsterTable[counter.mwhRow].index, 0x0931);
    EXPECT_FALSE(counter.writable);
    // An element's own name is that element, even of a pair.
    EXPECT_FALSE(config.elements[1].IsCounter());
    EXPECT_STREQ(ElsterTable[config.elements[1].row].name, "WAERMEERTRAG_WW_SUM_KWH");
    EXPECT_TRUE(config.elements[2].IsCounter());
    EXPECT_EQ(config.elements[2].controller, 0x500);
}

TEST(BridgeConfig, ACounterIsReadOnlyAndTakesBothItsElements)
{
    struct Case {
        std::string text;
        int line;
        const char* message;
    };
    const std::string counter = Element("WAERMEERTRAG_HEIZ_SUM");  // lines 1-4
    const std::vector<Case> cases = {
        {Element("WAERMEERTRAG_HEIZ_SUM", "writable = true\n"), 5,
         "WAERMEERTRAG_HEIZ_SUM is an energy counter: it can only be read"},
        {Element("WAERMEERTRAG_HEIZ_SUM", "writable = true\nmin = 0\nmax = 100\nstep = 1\n"), 6,
         "min, max and step are not for an energy counter"},
        {Element("WAERMEERTRAG_HEIZ_SUM", "step = 1\n"), 5, "min, max and step are not for an energy counter"},
        {counter + Element("WAERMEERTRAG_HEIZ_SUM_KWH"), 5,
         "WAERMEERTRAG_HEIZ_SUM_KWH of this controller is configured already (line 1)"},
        {counter + Element("0x0931"), 5, "WAERMEERTRAG_HEIZ_SUM_MWH of this controller is configured already (line 1)"},
        {Element("WAERMEERTRAG_HEIZ_SUM_MWH") + counter, 5,
         "WAERMEERTRAG_HEIZ_SUM_MWH of this controller is configured already (line 1)"},
        {counter + Element("Waermeertrag_Heiz_Sum"), 5,
         "WAERMEERTRAG_HEIZ_SUM of this controller is configured already (line 1)"},
        {Element("WAERMEERTRAG_HEIZ_SUM", "device_class = \"energy\"\nstate_class = \"measurement\"\n"), 6,
         "state_class measurement does not go with device_class energy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(Parse(c.text, config, errors));
        EXPECT_TRUE(HasError(errors, c.line, c.message)) << Describe(errors);
    }
    // Another controller's pair is another counter.
    BridgeConfig config;
    std::vector<ConfigError> errors;
    EXPECT_TRUE(Parse(counter + Element("WAERMEERTRAG_HEIZ_SUM_KWH", "", "0x500"), config, errors)) << Describe(errors);
}

TEST(BridgeConfig, WarningsAreAcceptedAndNameTheirLine)
{
    BridgeConfig config;
    std::vector<ConfigError> errors;
    // refresh is not checked at all now: 0 was an error once. The device's
    // name holds the controller: only the first name repeats it.
    const std::string text = "refresh = 0\ngateway = \"home\"\n" +
                             Element("AUSSENTEMP", "name = \"Thermgate HOME 180 outside\"\n") +
                             Element("KESSELSOLLTEMP", "name = \"thermgate home 500 boiler\"\n") +
                             Element("SPEICHERISTTEMP", "name = \"thermgate home 180\"\n", "0x500");
    ASSERT_TRUE(Parse(text, config, errors)) << Describe(errors);
    ASSERT_EQ(config.warnings.size(), 2u) << Describe(config.warnings);
    EXPECT_EQ(config.warnings[0].line, 1);
    EXPECT_NE(config.warnings[0].message.find("refresh is ignored"), std::string::npos);
    EXPECT_EQ(config.warnings[1].line, 7);
    EXPECT_NE(config.warnings[1].message.find("name \"Thermgate HOME 180 outside\" starts with the device's name "
                                              "\"thermgate home 180\""),
              std::string::npos)
        << config.warnings[1].message;
    EXPECT_EQ(ConfigWarningMessages("/etc/m.toml", config)[0], "/etc/m.toml:1: warning: " + config.warnings[0].message);

    // A clean file has none.
    EXPECT_TRUE(Parse(Element("AUSSENTEMP", "name = \"Outside thermgate\"\n"), config, errors)) << Describe(errors);
    EXPECT_TRUE(config.warnings.empty()) << Describe(config.warnings);
}

TEST(BridgeConfig, TheMonitorPortAndTheStatisticsIntervalAreReadAsStrictlyAsThePort)
{
    struct Case {
        const char* serverKeys;  // lines 2 on of [server]
        uint16_t monitorPort;
        int intervalSeconds;
        const char* error;  // "" when the file is fine
    };
    const Case cases[] = {
        {"", 0, 30, ""},  // none: no bus statistics
        {"monitor_port = 29536\n", 29536, 30, ""},
        {"monitor_port = 1\nstatistics_interval = 1\n", 1, 1, ""},
        {"monitor_port = 65535\nstatistics_interval = 3600\n", 65535, 3600, ""},
        {"monitor_port = 0\n", 0, 30, "monitor_port must be from 1 to 65535"},
        {"monitor_port = 65536\n", 0, 30, "monitor_port must be from 1 to 65535"},
        {"monitor_port = -1\n", 0, 30, "monitor_port must be from 1 to 65535"},
        {"monitor_port = \"29536\"\n", 0, 30, "monitor_port must be a whole number"},
        {"monitor_port = 29536.0\n", 0, 30, "monitor_port must be a whole number"},
        {"monitor_port = true\n", 0, 30, "monitor_port must be a whole number"},
        {"statistics_interval = 0\n", 0, 30, "statistics_interval must be from 1 to 3600"},
        {"statistics_interval = 3601\n", 0, 30, "statistics_interval must be from 1 to 3600"},
        {"statistics_interval = \"30\"\n", 0, 30, "statistics_interval must be a whole number"},
        {"monitorport = 29536\n", 0, 30, "unknown key \"monitorport\" in [server]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverKeys);
        const std::string text = std::string("[server]\n") + c.serverKeys +
                                 "\n[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 1\n";
        BridgeConfig config;
        std::vector<ConfigError> errors;
        const bool fine = Parse(text, config, errors);
        if (*c.error == '\0') {
            ASSERT_TRUE(fine) << Describe(errors);
            EXPECT_EQ(config.monitorPort, c.monitorPort);
            EXPECT_EQ(config.statisticsIntervalSeconds, c.intervalSeconds);
            continue;
        }
        EXPECT_FALSE(fine);
        ASSERT_EQ(errors.size(), 1u) << Describe(errors);
        EXPECT_EQ(errors[0].line, 2);
        EXPECT_EQ(errors[0].message.find(c.error), 0u) << errors[0].message;
    }
}
