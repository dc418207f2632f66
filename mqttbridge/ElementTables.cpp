#include "mqttbridge/ElementTables.h"

#include "dictionary/ElsterTable.h"
#include "mqttbridge/Discovery.h"
#include "mqttbridge/ElementLimits.h"
#include "mqttbridge/HomeAssistantRules.h"
#include "telegramclient/Telegrams.h"
#include "values/ElementLookup.h"

#include <cctype>
#include <string>

namespace {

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

}  // namespace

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
