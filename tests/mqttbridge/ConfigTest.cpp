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
    EXPECT_EQ(config.gateway, "home");
    EXPECT_EQ(config.discoveryPrefix, "ha");
    EXPECT_EQ(config.refreshSeconds, 600);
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
    EXPECT_EQ(config.refreshSeconds, 900);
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
        {"refresh = 0\n[[element]]\ncontroller = 1\nelement = 12\ninterval = 1\n", 1, "refresh must be from 1"},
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
