#include "mqttbridge/BridgeConfig.h"

#include "dictionary/ElsterTable.h"
#include "mqttbridge/ConfigPrescan.h"
#include "mqttbridge/CopParts.h"
#include "mqttbridge/ControllerTables.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/HomeAssistantRules.h"
#include "can/SafeText.h"
#include "platform/RegularFile.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"
#include "values/ValueParse.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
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
        : table(readTable)
        , where(std::move(readWhere))
        , errors(readErrors)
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
            Error(*node,
                  std::string(key) + " must be from " + std::to_string(lowest) + " to " + std::to_string(highest));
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

bool HasDecimals(uint8_t type)
{
    return type == et_dec_val || type == et_cent_val || type == et_mil_val;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The counter pair whose stem the text is (any case, as names are found);
// nullptr when it is none.
const CounterPair* FindCounterPair(const std::string& text)
{
    static const std::vector<CounterPair> pairs = [] {
        std::vector<CounterPair> all = CounterPairs();
        for (const CounterPair& pair : DayCounterPairs())
            all.push_back(pair);
        return all;
    }();
    const std::string wanted = Lowered(text);
    for (const CounterPair& pair : pairs) {
        if (Lowered(pair.stem) == wanted)
            return &pair;
    }
    return nullptr;
}

// The line of a key of the element, or the element's own when the key was
// left out (a value taken from the element table).
int KeyLine(const toml::table& table, const char* key, int elementLine)
{
    const toml::node* node = table.get(key);
    return node ? LineOf(*node) : elementLine;
}

// Unit, device class and state class that the element table implies: a
// counter counts energy, a temperature with decimals is one.
struct ImpliedClasses {
    std::string unit;
    std::string deviceClass;
    std::string stateClass;
};

ImpliedClasses ClassesImplied(const ElementConfig& element, const ElsterEntry& entry, const std::string& component)
{
    ImpliedClasses implied;
    if (element.IsCounter()) {
        implied.unit = "kWh", implied.deviceClass = "energy", implied.stateClass = "total_increasing";
    } else if (EndsWith(entry.name, "TEMP") && HasDecimals(entry.type)) {
        implied.unit = "°C", implied.deviceClass = "temperature";
        // A number (writable) has no state class in Home Assistant.
        if (component == "sensor")
            implied.stateClass = "measurement";
    }
    return implied;
}

// The implied classes taken where the file leaves the key out; true when
// the device class was taken so.
bool TakeImpliedClasses(const toml::table& table, const ImpliedClasses& implied, ElementConfig& element)
{
    const bool classFromTable = !table.get("device_class") && !implied.deviceClass.empty();
    if (!table.get("device_class"))
        element.deviceClass = implied.deviceClass;
    // The table's unit and state class belong to its device class: with
    // another class written, they are not taken.
    const bool tableClass = element.deviceClass == implied.deviceClass;
    if (!table.get("unit") && tableClass)
        element.unit = implied.unit;
    if (!table.get("state_class") && tableClass)
        element.stateClass = implied.stateClass;
    return classFromTable;
}

// The key of the file that a breach is about.
const char* KeyName(EntityKey key)
{
    switch (key) {
        case EntityKey::unit:
            return "unit";
        case EntityKey::deviceClass:
            return "device_class";
        case EntityKey::stateClass:
            return "state_class";
        case EntityKey::entityCategory:
            return "entity_category";
        case EntityKey::icon:
            return "icon";
        case EntityKey::precision:
            return "precision";
    }
    return "";
}

// The classes the element table implies, taken where the file leaves the
// key out, and then every key checked against Home Assistant's rules. A key
// the file writes always wins, "" for none.
void ApplyHomeAssistantRules(const toml::table& table, ElementConfig& element, std::vector<ConfigError>& errors)
{
    const ElsterEntry& entry = ElsterTable[element.row];
    const std::string component = ComponentOf(element);
    double lowest = 0, highest = 0, resolution = 1;
    const bool numeric = element.IsCounter() || NumericRange(entry.type, lowest, highest, resolution);
    const bool classFromTable = TakeImpliedClasses(table, ClassesImplied(element, entry, component), element);

    EntityDescription entity;
    entity.component = component;
    entity.numeric = numeric;
    entity.name = element.IsCounter() ? element.stem : entry.name;
    entity.unit = element.unit;
    entity.deviceClass = element.deviceClass;
    entity.deviceClassFromTable = classFromTable;
    entity.stateClass = element.stateClass;
    entity.entityCategory = element.entityCategory;
    entity.icon = element.icon;
    entity.precision = element.precision;
    for (const RuleBreach& breach : HomeAssistantBreaches(entity))
        errors.push_back({KeyLine(table, KeyName(breach.key), element.line), breach.message});
}

// The rows of the table whose indices an element takes on its controller:
// a counter both of its pair's.
std::vector<int> RowsOf(const ElementConfig& element)
{
    if (element.IsCounter())
        return {element.row, element.mwhRow};
    return {element.row};
}

// The controller's CAN id; -1 when it is missing or no usable id.
int64_t ReadController(TableReader& reader, const ElementConfig& element, std::vector<ConfigError>& errors)
{
    const toml::node* node = reader.Find("controller");
    if (node == nullptr) {
        errors.push_back({element.line, "an [[element]] needs controller"});
        return -1;
    }
    if (!node->is_integer() || **node->as_integer() < 0 || **node->as_integer() > 0x7FF)
        reader.Error(*node, "controller must be a CAN id from 0x000 to 0x7ff (a number, such as 0x180)");
    else if (!IdTravelsInTelegram(static_cast<uint16_t>(**node->as_integer())))
        reader.Error(*node, "controller: a telegram carries only bits 10-7 and 3-0 of an id");
    else
        return **node->as_integer();
    return -1;
}

// The element's row (and for a counter's stem both rows) from its name or index.
void ReadElementRow(TableReader& reader, ElementConfig& element, std::vector<ConfigError>& errors)
{
    const toml::node* node = reader.Find("element");
    if (node == nullptr) {
        errors.push_back({element.line, "an [[element]] needs element"});
        return;
    }
    if (node->is_string()) {
        const std::string& text = **node->as_string();
        element.row = FindElementRow(text);
        // An index written as text ("0x000c") is found too; a name is
        // what the table calls it. A name wins over a counter's stem.
        if (element.row < 0) {
            if (const CounterPair* pair = FindCounterPair(text)) {
                element.row = pair->kwhRow;
                element.mwhRow = pair->mwhRow;
                element.stem = pair->stem;
                element.day = pair->day;
            }
        }
        if (element.row < 0)
            reader.Error(*node, "unknown element \"" + text + "\"");
    } else if (node->is_integer() && **node->as_integer() >= 0 && **node->as_integer() <= 0xFFFF) {
        element.row = FindElementRow(std::to_string(**node->as_integer()));
        if (element.row < 0)
            reader.Error(*node, "no element of the table has the index " + std::to_string(**node->as_integer()));
    } else {
        reader.Error(*node, "element must be a table name in quotes or an index from 0 to 0xffff");
    }
}

// min, max and step as the file gives them.
struct LimitKeys {
    const toml::node* minNode = nullptr;
    const toml::node* maxNode = nullptr;
    const toml::node* stepNode = nullptr;
    bool hasMin = false;
    bool hasMax = false;
    bool hasStep = false;

    bool Any() const { return hasMin || hasMax || hasStep; }
    const toml::node& First() const { return minNode ? *minNode : maxNode ? *maxNode : *stepNode; }
};

// The limits of a number against its type's range and grid, and, for a
// writable one, against what a set can write.
void CheckNumberLimits(TableReader& reader, const ElementConfig& element, const ElsterEntry& entry,
                       const LimitKeys& keys, double lowest, double highest, double resolution)
{
    const std::string name = entry.name;
    // Whole units of the resolution, so that the grid of the steps from min
    // is checked exactly.
    const long scale = std::lround(1 / resolution);
    long long minUnits = 0, maxUnits = 0, stepUnits = 0;
    const std::string fits = " does not fit " + name + " (" + NumberText(lowest) + " to " + NumberText(highest) +
                             " in steps of " + NumberText(resolution) + ")";
    const bool minFits =
        keys.hasMin && GridUnits(element.min, scale, minUnits) && element.min >= lowest && element.min <= highest;
    const bool maxFits =
        keys.hasMax && GridUnits(element.max, scale, maxUnits) && element.max >= lowest && element.max <= highest;
    const bool stepFits = keys.hasStep && GridUnits(element.step, scale, stepUnits) && stepUnits >= 1;
    if (keys.hasMin && !minFits)
        reader.Error(*keys.minNode, "min " + NumberText(element.min) + fits);
    if (keys.hasMax && !maxFits)
        reader.Error(*keys.maxNode, "max " + NumberText(element.max) + fits);
    if (keys.hasMin && keys.hasMax && element.min >= element.max)
        reader.Error(*keys.maxNode, "max must be above min");
    if (keys.hasStep && !stepFits)
        reader.Error(*keys.stepNode, "step must be a positive multiple of " + NumberText(resolution) + " for " + name);
    if (minFits && maxFits && stepFits && minUnits < maxUnits && (maxUnits - minUnits) % stepUnits != 0)
        reader.Error(*keys.maxNode, "max " + NumberText(element.max) + " is not min " + NumberText(element.min) +
                                        " plus whole steps of " + NumberText(element.step));
    // Home Assistant offers the limits: a set must take them (a few values
    // of some types are the code for "not available").
    if (!element.writable)
        return;
    const auto takes = [&](const char* key, double limit, const toml::node& node) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", Decimals(scale), limit);
        const ParsedValue parsed = ParseValue(entry.type, text);
        if (!parsed.Ok())
            reader.Error(node, std::string(key) + " " + text +
                                   " cannot be written: " + ParseErrorMessage(entry.type, text, parsed.status));
    };
    if (minFits)
        takes("min", element.min, *keys.minNode);
    if (maxFits)
        takes("max", element.max, *keys.maxNode);
}

// What min, max, step and writable may be for the element's type. False
// when what the element becomes in Home Assistant is left open by an error.
bool CheckLimitsAndWritable(TableReader& reader, const toml::table& table, ElementConfig& element,
                            const LimitKeys& keys, std::vector<ConfigError>& errors)
{
    if (element.IsCounter()) {
        // The pair is read and summed by the bridge; neither half is set.
        if (keys.minNode || keys.maxNode || keys.stepNode)
            reader.Error(keys.First(),
                         "min, max and step are not for an energy counter; " + element.stem + " is only read");
        if (element.writable) {
            reader.Error(*table.get("writable"), element.stem + " is an energy counter: it can only be read");
            return false;
        }
        return true;
    }
    bool componentKnown = true;
    const ElsterEntry& entry = ElsterTable[element.row];
    const std::string name = entry.name;
    double lowest = 0, highest = 0, resolution = 1;
    const bool numeric = NumericRange(entry.type, lowest, highest, resolution);
    if (keys.Any() && !numeric)
        reader.Error(keys.First(), "min, max and step are for numbers; " + name + " is not a number");
    if (numeric)
        CheckNumberLimits(reader, element, entry, keys, lowest, highest, resolution);
    if (element.writable) {
        const toml::node* writableNode = table.get("writable");
        if (entry.type == et_err_nr) {
            reader.Error(*writableNode, name + " is an error number: it can only be read");
            componentKnown = false;
        } else if (!numeric && !IsOnOff(entry.type) && entry.type != et_mode) {
            reader.Error(*writableNode,
                         "writable is for numbers, on/off and operating modes; " + name + " is none of them");
            componentKnown = false;
        } else if (numeric && !(keys.hasMin && keys.hasMax && keys.hasStep)) {
            errors.push_back({LineOf(*writableNode), "a writable number needs min, max and step"});
        }
    }
    element.hasLimits = keys.hasMin && keys.hasMax && keys.hasStep;
    return componentKnown;
}

// Home Assistant shows an entity's name after its device's; one that
// repeats the device's name shows it twice.
void WarnOfTheDevicesName(const toml::table& table, const ElementConfig& element, uint16_t controller,
                          BridgeConfig& config)
{
    const std::string deviceName = "thermgate " + config.gateway + " " + ControllerText(controller);
    if (Lowered(element.name).compare(0, deviceName.size(), Lowered(deviceName)) == 0)
        config.warnings.push_back({LineOf(*table.get("name")), "name \"" + element.name +
                                                                   "\" starts with the device's name \"" + deviceName +
                                                                   "\", which Home Assistant shows before it"});
}

// An element of this controller configured already, told as an error.
bool ConfiguredAlready(const BridgeConfig& config, const ElementConfig& element, std::vector<ConfigError>& errors)
{
    for (const ElementConfig& other : config.elements) {
        if (other.controller != element.controller)
            continue;
        std::vector<int> shared;
        for (int row : RowsOf(element)) {
            for (int otherRow : RowsOf(other)) {
                if (ElsterTable[row].index == ElsterTable[otherRow].index)
                    shared.push_back(row);
            }
        }
        if (shared.empty())
            continue;
        // The whole counter when both of its elements are taken, else the
        // one element that is.
        const std::string what =
            element.IsCounter() && shared.size() == 2 ? element.stem : std::string(ElsterTable[shared[0]].name);
        errors.push_back({element.line, what + " of this controller is configured already (line " +
                                            std::to_string(other.line) + ")"});
        return true;
    }
    return false;
}

void ReadElement(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    TableReader reader(table, " in [[element]]", errors);
    ElementConfig element;
    element.line = LineOf(table);
    const size_t errorsBefore = errors.size();

    const int64_t controller = ReadController(reader, element, errors);
    ReadElementRow(reader, element, errors);
    int64_t interval = 0;
    if (reader.Integer("interval", 1, 86400, interval))
        element.intervalSeconds = static_cast<int>(interval);
    else if (!table.get("interval"))
        errors.push_back({element.line, "an [[element]] needs interval (seconds)"});

    const bool hasName = reader.String("name", element.name);
    reader.String("unit", element.unit);
    reader.String("device_class", element.deviceClass);
    reader.String("state_class", element.stateClass);
    reader.String("entity_category", element.entityCategory);
    reader.String("icon", element.icon);
    int64_t precision = 0;
    if (reader.Integer("precision", 0, 6, precision))
        element.precision = static_cast<int>(precision);
    reader.Boolean("writable", element.writable);
    reader.Boolean("enabled", element.enabled);
    LimitKeys keys;
    keys.minNode = table.get("min");
    keys.maxNode = table.get("max");
    keys.stepNode = table.get("step");
    keys.hasMin = reader.Number("min", element.min);
    keys.hasMax = reader.Number("max", element.max);
    keys.hasStep = reader.Number("step", element.step);
    reader.RefuseUnknown();

    // Home Assistant's rules need to know what the element becomes there,
    // which an error of writable leaves open.
    if (element.row >= 0 && CheckLimitsAndWritable(reader, table, element, keys, errors))
        ApplyHomeAssistantRules(table, element, errors);
    if (hasName && controller >= 0)
        WarnOfTheDevicesName(table, element, static_cast<uint16_t>(controller), config);

    if (errors.size() != errorsBefore)
        return;
    element.controller = static_cast<uint16_t>(controller);
    if (!ConfiguredAlready(config, element, errors))
        config.elements.push_back(element);
}

// A [[cop]] table: a sensor of heat over electricity (see CopParts.h).
void ReadCop(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    TableReader reader(table, " in [[cop]]", errors);
    ElementConfig cop;
    cop.line = LineOf(table);
    cop.intervalSeconds = 900;
    const size_t errorsBefore = errors.size();
    int64_t controller = -1;
    if (!table.get("controller"))
        errors.push_back({cop.line, "a [[cop]] needs controller"});
    else
        controller = ReadController(reader, cop, errors);
    const auto required = [&](const char* key, const char* choices, std::string& value) {
        if (!table.get(key))
            errors.push_back({cop.line, std::string("a [[cop]] needs ") + key + " (" + choices + ")"});
        else
            reader.String(key, value);
    };
    required("of", "heating, hot_water or both", cop.copOf);
    required("period", "today or total", cop.copPeriod);
    const CopKind* kind = nullptr;
    if (!cop.copOf.empty() && !cop.copPeriod.empty()) {
        if (!FindCopKind(cop.copOf, "today"))
            reader.Error(*table.get("of"), "of must be heating, hot_water or both");
        else if (!(kind = FindCopKind(cop.copOf, cop.copPeriod)))
            reader.Error(*table.get("period"), "period must be today or total");
    }
    reader.String("name", cop.name);
    int64_t interval = 0;
    if (reader.Integer("interval", 1, 86400, interval))
        cop.intervalSeconds = static_cast<int>(interval);
    reader.Boolean("enabled", cop.enabled);
    reader.RefuseUnknown();
    if (errors.size() != errorsBefore || !kind)
        return;
    cop.controller = static_cast<uint16_t>(controller);
    cop.stem = CopStem(*kind);
    if (cop.name.empty())
        cop.name = kind->name;
    // A ratio of two energies: no unit and no device class, a measurement.
    cop.stateClass = "measurement";
    cop.precision = 2;
    for (const ElementConfig& other : config.cops) {
        if (other.controller == cop.controller && other.stem == cop.stem) {
            errors.push_back({cop.line, cop.stem + " of this controller is configured already (line " +
                                            std::to_string(other.line) + ")"});
            return;
        }
    }
    config.cops.push_back(cop);
}

}  // namespace

std::string NumberText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

bool GridUnits(double value, long scale, long long& units)
{
    if (!std::isfinite(value) || std::fabs(value) > 1e12)
        return false;
    units = std::llround(value * static_cast<double>(scale));
    return static_cast<double>(units) / static_cast<double>(scale) == value;
}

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

namespace {

// Refuses a text that parsing could not take safely (too big, too deep,
// not ASCII where TOML is), else parses it; false with the error.
bool ParseToml(const std::string& text, toml::table& root, std::vector<ConfigError>& errors)
{
    if (const int line = LineBeyondSizeLimit(text)) {
        errors.push_back(
            {line, "the file passes " + std::to_string(maxConfigBytes) + " bytes (1 MB) here: refused before parsing"});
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
        errors.push_back({finding.line,
                          "a character beyond ASCII where TOML has only ASCII (outside strings and "
                          "comments, or after a backslash in a \"\"\" string): refused before parsing"});
        return false;
    }
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        errors.push_back({static_cast<int>(error.source().begin.line), SafeText(std::string(error.description()))});
        return false;
    }
    return true;
}

// The keys of the top level.
void ReadTopLevel(const toml::table& root, TableReader& top, const std::string& defaultGateway, BridgeConfig& config)
{
    config.gateway = CleanGatewayName(defaultGateway);
    if (const toml::node* node = top.Find("gateway")) {
        if (node->is_string() && node->as_string()->get().size() > maxGatewayLength)
            top.Error(*node, "gateway must be at most " + std::to_string(maxGatewayLength) +
                                 " characters long (it has " + std::to_string(node->as_string()->get().size()) + ")");
        else if (!node->is_string() || !ValidGateway(**node->as_string()))
            top.Error(*node, "gateway must be a text of letters, digits, - and _");
        else
            config.gateway = **node->as_string();
    }
    if (top.String("discovery_prefix", config.discoveryPrefix) &&
        (config.discoveryPrefix.empty() || config.discoveryPrefix.find_first_of("#+") != std::string::npos))
        top.Error(*root.get("discovery_prefix"), "discovery_prefix must be a topic without wildcards");
    int64_t number = 0;
    // Every answered read is published now, so that Home Assistant's expiry
    // never runs out while the values hold still; the old key still loads.
    if (const toml::node* node = top.Find("refresh"))
        config.warnings.push_back({LineOf(*node), "refresh is ignored: every value read is published"});
    if (top.Integer("write_interval", 0, 86400, number))
        config.writeIntervalSeconds = static_cast<int>(number);
    std::string language;
    if (top.String("language", language) && !LanguageFromText(language, config.language))
        top.Error(*root.get("language"), "unknown language \"" + language + "\": \"en\" (English) or \"de\" (German)");
}

// [server] and [mqtt].
void ReadSections(TableReader& top, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    int64_t number = 0;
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
        if (reader.Integer("monitor_port", 1, 65535, number))
            config.monitorPort = static_cast<uint16_t>(number);
        if (reader.Integer("statistics_interval", 1, 3600, number))
            config.statisticsIntervalSeconds = static_cast<int>(number);
    });
    section("mqtt", [&](TableReader& reader) {
        reader.String("host", config.mqttHost);
        if (reader.Integer("port", 1, 65535, number))
            config.mqttPort = static_cast<uint16_t>(number);
        if (reader.String("client_id", config.clientId) && config.clientId.size() > maxClientIdLength)
            reader.Error(*reader.Find("client_id"), "client_id must be at most " + std::to_string(maxClientIdLength) +
                                                        " characters long (it has " +
                                                        std::to_string(config.clientId.size()) + ")");
        reader.String("user", config.user);
        if (reader.String("password_file", config.passwordFile))
            config.passwordFileLine = LineOf(*reader.Find("password_file"));
        if (reader.String("ca_file", config.caFile))
            config.caFileLine = LineOf(*reader.Find("ca_file"));
    });
}

}  // namespace

bool ParseBridgeConfig(const std::string& text, const std::string& defaultGateway, BridgeConfig& config,
                       std::vector<ConfigError>& errors)
{
    config = BridgeConfig{};
    errors.clear();
    toml::table root;
    if (!ParseToml(text, root, errors))
        return false;

    TableReader top(root, "", errors);
    ReadTopLevel(root, top, defaultGateway, config);
    ReadSections(top, config, errors);
    if (const toml::node* node = top.Find("element")) {
        if (!node->is_array_of_tables()) {
            top.Error(*node, "elements are written as [[element]] tables");
        } else {
            for (const toml::node& item : *node->as_array())
                ReadElement(*item.as_table(), config, errors);
        }
    }
    if (const toml::node* node = top.Find("cop")) {
        if (!node->is_array_of_tables()) {
            top.Error(*node, "COPs are written as [[cop]] tables");
        } else {
            for (const toml::node& item : *node->as_array())
                ReadCop(*item.as_table(), config, errors);
        }
    }
    // After the elements: a climate or water heater needs its own.
    if (const toml::node* node = top.Find("controller"))
        ReadControllerTables(*node, config, errors);
    top.RefuseUnknown();
    if (errors.empty() && config.elements.empty() && config.cops.empty())
        errors.push_back({1, "the file configures no [[element]]"});
    if (config.clientId.empty()) {
        config.clientId = "thermgate-" + config.gateway;
        if (config.clientId.size() > maxClientIdLength) {
            const toml::node* gateway = root.get("gateway");
            config.warnings.push_back(
                {gateway ? LineOf(*gateway) : 0,
                 "gateway makes the client id \"thermgate-<gateway>\" " + std::to_string(config.clientId.size()) +
                     " characters long; some brokers refuse more than " + std::to_string(maxClientIdLength) +
                     ": a gateway of at most " + std::to_string(maxClientIdLength - 10) +
                     " characters, or a client_id in [mqtt], fits them all"});
        }
    }
    // Messages quote the file's texts (unknown keys and elements, names),
    // which may hold anything.
    for (std::vector<ConfigError>* list : {&errors, &config.warnings}) {
        std::stable_sort(list->begin(), list->end(),
                         [](const ConfigError& a, const ConfigError& b) { return a.line < b.line; });
        for (ConfigError& error : *list)
            error.message = SafeText(error.message);
    }
    return errors.empty();
}

std::vector<CounterPair> CounterPairs()
{
    std::vector<CounterPair> pairs;
    const std::string kwh = "_KWH";
    for (int row = 0; row < ElsterTableSize; ++row) {
        const std::string name = ElsterTable[row].name;
        // A name that an earlier row carries already is not its own.
        if (!EndsWith(name, kwh) || FindElementRow(name) != row)
            continue;
        const std::string stem = name.substr(0, name.size() - kwh.size());
        const int mwhRow = FindElementRow(stem + "_MWH");
        if (mwhRow >= 0)
            pairs.push_back({stem, row, mwhRow});
    }
    return pairs;
}

std::vector<CounterPair> DayCounterPairs()
{
    std::vector<CounterPair> pairs;
    const std::string wh = "_WH";
    for (int row = 0; row < ElsterTableSize; ++row) {
        const std::string name = ElsterTable[row].name;
        if (!EndsWith(name, wh) || FindElementRow(name) != row)
            continue;
        const std::string stem = name.substr(0, name.size() - wh.size());
        const int kwhRow = FindElementRow(stem + "_KWH");
        // A stem with an MWh part too is a total (that counts its Wh as
        // well): its stem configures the total.
        if (kwhRow >= 0 && FindElementRow(stem + "_MWH") < 0)
            pairs.push_back({stem, row, kwhRow, true});
    }
    return pairs;
}

std::vector<std::string> ConfigWarningMessages(const std::string& path, const BridgeConfig& config)
{
    std::vector<std::string> messages;
    for (const ConfigError& warning : config.warnings)
        messages.push_back(path + (warning.line > 0 ? ":" + std::to_string(warning.line) : std::string()) +
                           ": warning: " + warning.message);
    return messages;
}

void CheckConfigFiles(const BridgeConfig& config, std::vector<ConfigError>& errors)
{
    const auto check = [&](const char* key, const std::string& path, int line, size_t maxBytes) {
        if (path.empty())
            return;
        const Status checked = CheckRegularFile(path, maxBytes);
        if (!checked.IsOk())
            errors.push_back({line, SafeText(std::string(key) + " \"" + path + "\": " + checked.Text())});
    };
    check("password_file", config.passwordFile, config.passwordFileLine, maxPasswordFileBytes);
    check("ca_file", config.caFile, config.caFileLine, maxCertificateFileBytes);
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& reason)
{
    std::string content;
    const Status read = ReadRegularFile(path, maxPasswordFileBytes, content);
    if (!read.IsOk()) {
        reason = read.Text();
        return false;
    }
    password = content.substr(0, content.find('\n'));
    while (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}

bool LoadBridgeConfig(const std::string& path, const std::string& defaultGateway, BridgeConfig& config,
                      std::vector<std::string>& messages, bool* fileMissing)
{
    messages.clear();
    // One byte beyond the limit is enough to refuse the file, however large.
    std::string content;
    const Status read = ReadRegularFileStart(path, maxConfigBytes + 1, content);
    if (fileMissing)
        *fileMissing = FileMissing(read);
    if (!read.IsOk()) {
        messages.push_back(path + ": cannot be read: " + read.Text());
        return false;
    }
    std::vector<ConfigError> errors;
    bool ok = ParseBridgeConfig(content, defaultGateway, config, errors);
    if (ok) {
        CheckConfigFiles(config, errors);
        ok = errors.empty();
    }
    for (const ConfigError& error : errors)
        messages.push_back(path + (error.line > 0 ? ":" + std::to_string(error.line) : std::string()) + ": " +
                           error.message);
    return ok;
}
