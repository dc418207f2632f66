#include "mqttbridge/BridgeConfig.h"

#include "dictionary/ElsterTable.h"
#include "mqttbridge/ConfigPrescan.h"
#include "can/SafeText.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"
#include "values/ValueParse.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

namespace {

int LineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// Reads one table's keys, recording errors with their lines. Each Take*
// removes the key from the set of unread keys, so that what is left at the
// end is unknown (a misspelt key is an error, not silently ignored).
class TableReader {
public:
    TableReader(const toml::table& readTable, std::string readWhere, std::vector<ConfigError>& readErrors)
        : table(readTable), where(std::move(readWhere)), errors(readErrors)
    {
        for (auto&& entry : table)
            unread.insert(std::string(entry.first.str()));
    }

    const toml::node* Find(const char* key)
    {
        unread.erase(key);
        return table.get(key);
    }

    bool String(const char* key, std::string& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_string()) {
            Error(*node, std::string(key) + " must be a text in quotes");
            return false;
        }
        // The texts go into discovery configs and onto the console.
        if (!IsSafeText(**node->as_string())) {
            Error(*node, std::string(key) + " must be printable text, without control characters");
            return false;
        }
        value = **node->as_string();
        return true;
    }

    bool Integer(const char* key, int64_t lowest, int64_t highest, int64_t& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_integer()) {
            Error(*node, std::string(key) + " must be a whole number");
            return false;
        }
        const int64_t number = **node->as_integer();
        if (number < lowest || number > highest) {
            Error(*node, std::string(key) + " must be from " + std::to_string(lowest) + " to " +
                             std::to_string(highest));
            return false;
        }
        value = number;
        return true;
    }

    bool Number(const char* key, double& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (node->is_integer())
            value = static_cast<double>(**node->as_integer());
        else if (node->is_floating_point())
            value = **node->as_floating_point();
        else {
            Error(*node, std::string(key) + " must be a number");
            return false;
        }
        return true;
    }

    bool Boolean(const char* key, bool& value)
    {
        const toml::node* node = Find(key);
        if (!node)
            return false;
        if (!node->is_boolean()) {
            Error(*node, std::string(key) + " must be true or false");
            return false;
        }
        value = **node->as_boolean();
        return true;
    }

    void Error(const toml::node& node, const std::string& message) { errors.push_back({LineOf(node), message}); }

    // Reports every key that no Take looked at.
    void RefuseUnknown()
    {
        for (const std::string& key : unread) {
            const toml::node* node = table.get(key);
            errors.push_back({node ? LineOf(*node) : LineOf(table), "unknown key \"" + key + "\"" + where});
        }
    }

private:
    const toml::table& table;
    std::string where;
    std::vector<ConfigError>& errors;
    std::set<std::string> unread;
};

bool ValidGateway(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return false;
    }
    return true;
}

// The value in whole units of the resolution (scale units make 1); false
// when it is no whole multiple. The value must be the very number that the
// decimal text of that multiple reads as: 30.0000001 is not 30.0, which a
// tolerance would let pass.
bool GridUnits(double value, long scale, long long& units)
{
    if (!std::isfinite(value) || std::fabs(value) > 1e12)
        return false;
    units = std::llround(value * static_cast<double>(scale));
    return static_cast<double>(units) / static_cast<double>(scale) == value;
}

// The decimals of a value of scale units per 1: 10 has 1.
int Decimals(long scale)
{
    int decimals = 0;
    for (long units = scale; units > 1; units /= 10)
        ++decimals;
    return decimals;
}

bool IsOnOff(uint8_t type)
{
    return type == et_on_off || type == et_on_off_high;
}

// Enough digits to show why a number is off: 30.0000001, not 30.
std::string NumberText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

void ReadElement(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    TableReader reader(table, " in [[element]]", errors);
    ElementConfig element;
    element.line = LineOf(table);
    const size_t errorsBefore = errors.size();

    int64_t controller = -1;
    if (const toml::node* node = reader.Find("controller")) {
        if (!node->is_integer() || **node->as_integer() < 0 || **node->as_integer() > 0x7FF)
            reader.Error(*node, "controller must be a CAN id from 0x000 to 0x7ff (a number, such as 0x180)");
        else if (!IdTravelsInTelegram(static_cast<uint16_t>(**node->as_integer())))
            reader.Error(*node, "controller: a telegram carries only bits 10-7 and 3-0 of an id");
        else
            controller = **node->as_integer();
    } else {
        errors.push_back({element.line, "an [[element]] needs controller"});
    }

    if (const toml::node* node = reader.Find("element")) {
        if (node->is_string()) {
            element.row = FindElementRow(**node->as_string());
            // An index written as text ("0x000c") is found too; a name is
            // what the table calls it.
            if (element.row < 0)
                reader.Error(*node, "unknown element \"" + **node->as_string() + "\"");
        } else if (node->is_integer() && **node->as_integer() >= 0 && **node->as_integer() <= 0xFFFF) {
            element.row = FindElementRow(std::to_string(**node->as_integer()));
            if (element.row < 0)
                reader.Error(*node, "no element of the table has the index " + std::to_string(**node->as_integer()));
        } else {
            reader.Error(*node, "element must be a table name in quotes or an index from 0 to 0xffff");
        }
    } else {
        errors.push_back({element.line, "an [[element]] needs element"});
    }

    int64_t interval = 0;
    if (reader.Integer("interval", 1, 86400, interval))
        element.intervalSeconds = static_cast<int>(interval);
    else if (!table.get("interval"))
        errors.push_back({element.line, "an [[element]] needs interval (seconds)"});

    reader.String("name", element.name);
    reader.String("unit", element.unit);
    reader.String("device_class", element.deviceClass);
    reader.String("state_class", element.stateClass);
    reader.Boolean("writable", element.writable);
    reader.Boolean("enabled", element.enabled);
    const toml::node* minNode = table.get("min");
    const toml::node* maxNode = table.get("max");
    const toml::node* stepNode = table.get("step");
    const bool hasMin = reader.Number("min", element.min);
    const bool hasMax = reader.Number("max", element.max);
    const bool hasStep = reader.Number("step", element.step);
    reader.RefuseUnknown();

    if (element.row >= 0) {
        const ElsterEntry& entry = ElsterTable[element.row];
        const std::string name = entry.name;
        double lowest = 0, highest = 0, resolution = 1;
        const bool numeric = NumericRange(entry.type, lowest, highest, resolution);
        if ((hasMin || hasMax || hasStep) && !numeric) {
            const toml::node* node = minNode ? minNode : maxNode ? maxNode : stepNode;
            reader.Error(*node, "min, max and step are for numbers; " + name + " is not a number");
        }
        if (numeric) {
            // Whole units of the resolution, so that the grid of the steps
            // from min is checked exactly.
            const long scale = std::lround(1 / resolution);
            long long minUnits = 0, maxUnits = 0, stepUnits = 0;
            const std::string fits = " does not fit " + name + " (" + NumberText(lowest) + " to " +
                                     NumberText(highest) + " in steps of " + NumberText(resolution) + ")";
            const bool minFits = hasMin && GridUnits(element.min, scale, minUnits) && element.min >= lowest &&
                                 element.min <= highest;
            const bool maxFits = hasMax && GridUnits(element.max, scale, maxUnits) && element.max >= lowest &&
                                 element.max <= highest;
            const bool stepFits = hasStep && GridUnits(element.step, scale, stepUnits) && stepUnits >= 1;
            if (hasMin && !minFits)
                reader.Error(*minNode, "min " + NumberText(element.min) + fits);
            if (hasMax && !maxFits)
                reader.Error(*maxNode, "max " + NumberText(element.max) + fits);
            if (hasMin && hasMax && element.min >= element.max)
                reader.Error(*maxNode, "max must be above min");
            if (hasStep && !stepFits)
                reader.Error(*stepNode, "step must be a positive multiple of " + NumberText(resolution) + " for " +
                                            name);
            if (minFits && maxFits && stepFits && minUnits < maxUnits && (maxUnits - minUnits) % stepUnits != 0)
                reader.Error(*maxNode, "max " + NumberText(element.max) + " is not min " + NumberText(element.min) +
                                           " plus whole steps of " + NumberText(element.step));
            // Home Assistant offers the limits: a set must take them (a few
            // values of some types are the code for "not available").
            if (element.writable) {
                const auto takes = [&](const char* key, double limit, const toml::node& node) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.*f", Decimals(scale), limit);
                    const ParsedValue parsed = ParseValue(entry.type, text);
                    if (!parsed.Ok())
                        reader.Error(node, std::string(key) + " " + text + " cannot be written: " +
                                               ParseErrorMessage(entry.type, text, parsed.status));
                };
                if (minFits)
                    takes("min", element.min, *minNode);
                if (maxFits)
                    takes("max", element.max, *maxNode);
            }
        }
        if (element.writable) {
            const toml::node* writableNode = table.get("writable");
            if (entry.type == et_err_nr)
                reader.Error(*writableNode, name + " is an error number: it can only be read");
            else if (!numeric && !IsOnOff(entry.type) && entry.type != et_mode)
                reader.Error(*writableNode, "writable is for numbers, on/off and operating modes; " + name +
                                                " is none of them");
            else if (numeric && !(hasMin && hasMax && hasStep))
                errors.push_back({LineOf(*writableNode), "a writable number needs min, max and step"});
        }
        element.hasLimits = hasMin && hasMax && hasStep;
    }

    if (errors.size() != errorsBefore)
        return;
    element.controller = static_cast<uint16_t>(controller);
    for (const ElementConfig& other : config.elements) {
        if (other.controller == element.controller && ElsterTable[other.row].index == ElsterTable[element.row].index) {
            errors.push_back({element.line, std::string(ElsterTable[element.row].name) +
                                                " of this controller is configured already (line " +
                                                std::to_string(other.line) + ")"});
            return;
        }
    }
    config.elements.push_back(element);
}

}  // namespace

bool NumericRange(uint8_t type, double& lowest, double& highest, double& resolution)
{
    // 0x8000 is "not available" for every type, so the signed types stop one
    // short of their most negative value.
    switch (type) {
        case et_dec_val:
            lowest = -3276.7, highest = 3276.7, resolution = 0.1;
            return true;
        case et_cent_val:
            lowest = -327.67, highest = 327.67, resolution = 0.01;
            return true;
        case et_mil_val:
            lowest = -32.767, highest = 32.767, resolution = 0.001;
            return true;
        case et_byte:
            lowest = -128, highest = 127, resolution = 1;
            return true;
        case et_little_endian:
            lowest = 0, highest = 65535, resolution = 1;
            return true;
        case et_dev_nr:
            lowest = 1, highest = 128, resolution = 1;
            return true;
        case et_on_off:
        case et_on_off_high:
        case et_mode:
        case et_zeit:
        case et_datum:
        case et_time_domain:
        case et_err_nr:
        case et_version:
            return false;
        default:
            lowest = -32767, highest = 32767, resolution = 1;
            return true;
    }
}

std::string CleanGatewayName(const std::string& hostName)
{
    std::string name;
    for (char c : hostName)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return name.empty() ? "gateway" : name;
}

bool ParseBridgeConfig(const std::string& text, const std::string& defaultGateway, BridgeConfig& config,
                       std::vector<ConfigError>& errors)
{
    config = BridgeConfig{};
    errors.clear();
    if (const int line = LineBeyondSizeLimit(text)) {
        errors.push_back({line, "the file passes " + std::to_string(maxConfigBytes) +
                                    " bytes (1 MB) here: refused before parsing"});
        return false;
    }
    const PrescanFinding finding = PrescanConfig(text);
    if (finding.problem == PrescanFinding::tooDeep) {
        errors.push_back({finding.line, "nested deeper than " + std::to_string(maxConfigDepth) +
                                            " levels (table header, dotted key, arrays and inline tables together): "
                                            "refused before parsing"});
        return false;
    }
    if (finding.problem == PrescanFinding::beyondAscii) {
        errors.push_back({finding.line, "a character beyond ASCII where TOML has only ASCII (outside strings and "
                                        "comments, or after a backslash in a \"\"\" string): refused before parsing"});
        return false;
    }
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        errors.push_back({static_cast<int>(error.source().begin.line), SafeText(std::string(error.description()))});
        return false;
    }

    TableReader top(root, "", errors);
    config.gateway = CleanGatewayName(defaultGateway);
    if (const toml::node* node = top.Find("gateway")) {
        if (!node->is_string() || !ValidGateway(**node->as_string()))
            top.Error(*node, "gateway must be a text of letters, digits, - and _");
        else
            config.gateway = **node->as_string();
    }
    if (top.String("discovery_prefix", config.discoveryPrefix) &&
        (config.discoveryPrefix.empty() || config.discoveryPrefix.find_first_of("#+") != std::string::npos))
        top.Error(*root.get("discovery_prefix"), "discovery_prefix must be a topic without wildcards");
    int64_t number = 0;
    if (top.Integer("refresh", 1, 86400 * 7, number))
        config.refreshSeconds = static_cast<int>(number);
    if (top.Integer("write_interval", 0, 86400, number))
        config.writeIntervalSeconds = static_cast<int>(number);

    const auto section = [&](const char* name, auto&& read) {
        const toml::node* node = top.Find(name);
        if (!node)
            return;
        if (!node->is_table()) {
            top.Error(*node, std::string("[") + name + "] must be a table");
            return;
        }
        TableReader reader(*node->as_table(), std::string(" in [") + name + "]", errors);
        read(reader);
        reader.RefuseUnknown();
    };
    section("server", [&](TableReader& reader) {
        reader.String("host", config.serverHost);
        if (reader.Integer("port", 1, 65535, number))
            config.serverPort = static_cast<uint16_t>(number);
    });
    section("mqtt", [&](TableReader& reader) {
        reader.String("host", config.mqttHost);
        if (reader.Integer("port", 1, 65535, number))
            config.mqttPort = static_cast<uint16_t>(number);
        reader.String("client_id", config.clientId);
        reader.String("user", config.user);
        reader.String("password_file", config.passwordFile);
        reader.String("ca_file", config.caFile);
    });

    if (const toml::node* node = top.Find("element")) {
        if (!node->is_array_of_tables()) {
            top.Error(*node, "elements are written as [[element]] tables");
        } else {
            for (const toml::node& item : *node->as_array())
                ReadElement(*item.as_table(), config, errors);
        }
    }
    top.RefuseUnknown();
    if (errors.empty() && config.elements.empty())
        errors.push_back({1, "the file configures no [[element]]"});
    if (config.clientId.empty())
        config.clientId = "thermgate-" + config.gateway;
    std::stable_sort(errors.begin(), errors.end(),
                     [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
    // Messages quote the file's texts (unknown keys and elements), which
    // may hold anything.
    for (ConfigError& error : errors)
        error.message = SafeText(error.message);
    return errors.empty();
}

bool LoadBridgeConfig(const std::string& path, const std::string& defaultGateway, BridgeConfig& config,
                      std::vector<std::string>& messages)
{
    messages.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        messages.push_back(path + ": cannot be read");
        return false;
    }
    // One byte beyond the limit is enough to refuse the file, however large.
    std::string content(maxConfigBytes + 1, '\0');
    file.read(&content[0], static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(file.gcount()));
    if (file.bad()) {
        messages.push_back(path + ": cannot be read");
        return false;
    }
    std::vector<ConfigError> errors;
    const bool ok = ParseBridgeConfig(content, defaultGateway, config, errors);
    for (const ConfigError& error : errors)
        messages.push_back(path + (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " +
                           error.message);
    return ok;
}
