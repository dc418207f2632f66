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
    EXPECT_FALSE(Parse("[[element]]\ncontroller = 0x180\nelement = \"AUSSENTEMP\"\ninterval = 60\n"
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
    EXPECT_FALSE(Parse("[[element]]\ncontroller = 0x180\nelement = \"A\\u001b[31m\"\ninterval = 60\n", config,
                       errors));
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
    EXPECT_TRUE(Parse("[[element]]\ncontroller = 0x180\nelement = \"MAX_HYSTERESE\"\ninterval = 60\n"
                      "min = 128\nmax = 256\nstep = 1\n",
                      config, errors))
        << Describe(errors);
}
