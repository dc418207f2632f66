#pragma once
// The configuration of the MQTT bridge: a TOML file read into plain structs.
// Every error names the line of the file it was found on, so that
// `thermgate-mqtt --check-config` points at what to fix.
//
//   BridgeConfig config;
//   std::vector<ConfigError> errors;
//   if (!ParseBridgeConfig(text, "host", config, errors)) ... errors[i].line
#include <cstdint>
#include <string>
#include <vector>

#include "mqttbridge/ModeLanguage.h"
#include "mqttbridge/ControllerConfig.h"
#include "mqttbridge/CounterPairs.h"

struct ElementConfig {
    int line = 0;             // where the [[element]] table starts
    uint16_t controller = 0;  // CAN id
    int row = -1;             // row of the element table
    int intervalSeconds = 0;
    std::string name;  // shown in Home Assistant; empty: the table name
    std::string unit;
    std::string deviceClass;
    std::string stateClass;
    std::string entityCategory;  // "", "diagnostic" or "config" (writable elements only)
    std::string icon;            // "mdi:..."
    int precision = -1;          // suggested_display_precision, 0-6; -1: not given
    bool writable = false;
    bool enabled = true;
    bool hasLimits = false;  // min, max and step were given
    double min = 0;
    double max = 0;
    double step = 0;

    // An energy counter: the pair <stem>_KWH and <stem>_MWH of the
    // controller's table, configured as `element = "<stem>"`. row is then
    // the kWh part and mwhRow the MWh part; the pair is one read-only
    // sensor of their total in kWh, named by the stem.
    int mwhRow = -1;
    std::string stem;
    bool IsCounter() const { return mwhRow >= 0; }
    // A day counter: the pair <stem>_WH (0-999) and <stem>_KWH of today's
    // energy, configured in the same way. row is then the Wh part and mwhRow
    // the kWh part (the lower part and its carry, as of a total); the
    // controller starts it anew at midnight.
    bool day = false;
    bool IsDayCounter() const { return IsCounter() && day; }

    // A COP, configured as a [[cop]] table (see CopParts.h): heat over
    // electricity of the controller's counters, of "heating", "hot_water"
    // or "both", over the period "today" or "total". row is -1 then, stem
    // the last level of its topic ("COP_HEATING_TODAY").
    std::string copOf;
    std::string copPeriod;
    bool IsCop() const { return !copOf.empty(); }
};

struct ConfigError {
    int line;  // 0 when the error concerns no single line
    std::string message;
};

struct BridgeConfig {
    std::string gateway;  // topic and id part
    std::string discoveryPrefix = "homeassistant";
    int writeIntervalSeconds = 60;  // at most one write per element in this time
    // The operating mode's options: German (the controller's texts) unless
    // the file asks for English.
    Language language = Language::german;

    std::string serverHost = "127.0.0.1";
    uint16_t serverPort = 5524;
    // thermgate's monitor port on serverHost, whose statistics become
    // diagnostics of the bridge's device; 0: none asked for.
    uint16_t monitorPort = 0;
    // How often the monitor port is asked. Not in the example file: its
    // default is what Home Assistant's diagnostics want, and a test that
    // cannot wait for it sets a shorter one.
    int statisticsIntervalSeconds = 30;

    std::string mqttHost = "127.0.0.1";
    uint16_t mqttPort = 1883;
    std::string clientId;      // empty: "thermgate-<gateway>"
    std::string user;          // empty: no login
    std::string passwordFile;  // empty: no password
    std::string caFile;        // set: TLS with this certificate authority
    // The lines of the two files' keys, for the errors of their checks.
    int passwordFileLine = 0;
    int caFileLine = 0;

    std::vector<ElementConfig> elements;
    // The [[cop]] tables, in the file's order.
    std::vector<ElementConfig> cops;
    // The [[controller]] tables: devices named, climates and water heaters.
    std::vector<ControllerConfig> controllers;
    // What is accepted but worth a look (an ignored key, a name that repeats
    // the device's); printed by --check-config and at start.
    std::vector<ConfigError> warnings;
};

// Parses the text of a configuration file. defaultGateway is used when the
// file names none (it is cleaned first, see CleanGatewayName). False when
// there was any error; errors then holds each, in file order, made safe for
// a terminal. A text beyond 1 MB or nested too deep is refused before the
// TOML library sees it (see ConfigPrescan.h).
bool ParseBridgeConfig(const std::string& text, const std::string& defaultGateway, BridgeConfig& config,
                       std::vector<ConfigError>& errors);

// The bounds of what the file names: the files the bridge reads must be
// regular files of these sizes at most; a longer client id is refused by
// some brokers, a gateway beyond the limit is refused.
constexpr size_t maxPasswordFileBytes = 4096;
constexpr size_t maxCertificateFileBytes = 1024 * 1024;
constexpr size_t maxClientIdLength = 64;
constexpr size_t maxGatewayLength = 256;

// Reads and parses a file, and checks the files it names (see
// CheckConfigFiles). messages receive "FILE:LINE: text" per error; a file
// that cannot be read at all gets "FILE: cannot be read: reason".
// fileMissing, when given, tells whether there was no file at all.
bool LoadBridgeConfig(const std::string& path, const std::string& defaultGateway, BridgeConfig& config,
                      std::vector<std::string>& messages, bool* fileMissing = nullptr);

// The files the configuration names (password_file, ca_file), each opened
// without blocking and checked: a regular file within its size. An error
// per file that is not, at the line of its key.
void CheckConfigFiles(const BridgeConfig& config, std::vector<ConfigError>& errors);

// The password: the first line of the password file, without its line end.
// False with the reason when the file does not pass its check.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& reason);

// "FILE:LINE: warning: text" per warning of a loaded configuration.
std::vector<std::string> ConfigWarningMessages(const std::string& path, const BridgeConfig& config);

// A host name as a gateway name: letters, digits, '-' and '_' kept, anything
// else (the dots of a domain) made '_'; "gateway" when nothing is left.
std::string CleanGatewayName(const std::string& hostName);

// The numeric range and resolution of a value type; false for the types
// whose values are not numbers (on/off, modes, times, dates, error numbers).
bool NumericRange(uint8_t type, double& lowest, double& highest, double& resolution);

// The value in whole units of a resolution (scale units make 1: 10 for
// tenths); false when it is no whole multiple. The value must be the very
// number that the decimal text of that multiple reads as: 30.0000001 is not
// 30.0, which a tolerance would let pass.
bool GridUnits(double value, long scale, long long& units);

// A limit or value as messages show it: enough digits to tell why a number
// is off (30.0000001, not 30), none beyond what it has (45, 0.5).
std::string NumberText(double value);
