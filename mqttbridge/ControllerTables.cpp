#include "mqttbridge/ControllerTables.h"

#include "can/IdTexts.h"
#include "can/SafeText.h"
#include "mqttbridge/ControllerDevice.h"
#include "dictionary/ElsterTable.h"
#include "telegramclient/Telegrams.h"

#include <set>
#include <string>

const char* const climateElements[3] = {"RAUMSOLLTEMP_I", "RAUMSOLLTEMP_NACHT", "PROGRAMMSCHALTER"};
const char* const climateRoomElement = "RAUMISTTEMP";
const char* const waterHeaterElements[2] = {"SPEICHERISTTEMP", "EINSTELL_SPEICHERSOLLTEMP"};
const char* const waterHeaterEcoElement = "WW_ECO";

const ControllerConfig* FindControllerConfig(const std::vector<ControllerConfig>& controllers, uint16_t id)
{
    for (const ControllerConfig& controller : controllers) {
        if (controller.id == id)
            return &controller;
    }
    return nullptr;
}

namespace {

int LineOf(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

// The elements of a kind that are not configured as it needs them, each an
// error at the line of the key that asked for the kind.
void CheckNeeds(const BridgeConfig& config, const ControllerConfig& controller, const char* key, int line,
                const std::vector<PartNeed>& needs, std::vector<ConfigError>& errors)
{
    for (const PartNeed& need : needs) {
        if (NeedMet(config, controller.id, need))
            continue;
        const std::string how = need.limits    ? "a writable [[element]] with min, max and step"
                                : need.written ? "a writable [[element]]"
                                               : "an [[element]]";
        errors.push_back(
            {line, std::string(key) + " = true needs " + need.element + " of " + IdText(controller.id) + " as " + how});
    }
}

// The id: a CAN id that a telegram carries; false (with the error) when it
// is none.
bool ReadId(const toml::table& table, ControllerConfig& controller, std::vector<ConfigError>& errors)
{
    const toml::node* node = table.get("id");
    if (!node) {
        errors.push_back({controller.line, "a [[controller]] needs id"});
        return false;
    }
    if (!node->is_integer() || **node->as_integer() < 0 || **node->as_integer() > 0x7FF) {
        errors.push_back({LineOf(*node), "id must be a CAN id from 0x000 to 0x7ff (a number, such as 0x180)"});
        return false;
    }
    const uint16_t id = static_cast<uint16_t>(**node->as_integer());
    if (!IdTravelsInTelegram(id)) {
        errors.push_back({LineOf(*node), "id: a telegram carries only bits 10-7 and 3-0 of an id"});
        return false;
    }
    controller.id = id;
    return true;
}

void ReadController(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    ControllerConfig controller;
    controller.line = LineOf(table);
    const size_t errorsBefore = errors.size();
    const bool hasId = ReadId(table, controller, errors);
    const std::set<std::string> known = {"id", "name", "manufacturer", "model", "climate", "water_heater"};
    for (auto&& entry : table) {
        const std::string key(entry.first.str());
        if (known.count(key) == 0)
            errors.push_back({LineOf(entry.second), "unknown key \"" + key + "\" in [[controller]]"});
    }
    const auto text = [&](const char* key, std::string& value) {
        const toml::node* node = table.get(key);
        if (!node)
            return;
        if (!node->is_string())
            errors.push_back({LineOf(*node), std::string(key) + " must be a text in quotes"});
        else if (!IsSafeText(**node->as_string()))
            errors.push_back({LineOf(*node), std::string(key) + " must be printable text, without control characters"});
        else
            value = **node->as_string();
    };
    const auto flag = [&](const char* key, bool& value) {
        const toml::node* node = table.get(key);
        if (!node)
            return 0;
        if (!node->is_boolean()) {
            errors.push_back({LineOf(*node), std::string(key) + " must be true or false"});
            return 0;
        }
        value = **node->as_boolean();
        return LineOf(*node);
    };
    text("name", controller.name);
    text("manufacturer", controller.manufacturer);
    text("model", controller.model);
    const int climateLine = flag("climate", controller.climate);
    const int waterHeaterLine = flag("water_heater", controller.waterHeater);
    if (!hasId)
        return;
    if (const ControllerConfig* before = FindControllerConfig(config.controllers, controller.id)) {
        errors.push_back({controller.line, "controller " + IdText(controller.id) +
                                               " has a [[controller]] table already (line " +
                                               std::to_string(before->line) + ")"});
        return;
    }
    if (controller.climate)
        CheckNeeds(config, controller, "climate", climateLine, ClimateNeeds(), errors);
    if (controller.waterHeater)
        CheckNeeds(config, controller, "water_heater", waterHeaterLine, WaterHeaterNeeds(), errors);
    if (errors.size() != errorsBefore)
        return;
    bool hasElements = false;
    for (const ElementConfig& element : config.elements)
        hasElements = hasElements || element.controller == controller.id;
    if (!hasElements)
        config.warnings.push_back({controller.line, "controller " + IdText(controller.id) +
                                                        " has no [[element]]: its [[controller]] table names no "
                                                        "device in Home Assistant"});
    config.controllers.push_back(controller);
}

}  // namespace

void ReadControllerTables(const toml::node& node, BridgeConfig& config, std::vector<ConfigError>& errors)
{
    if (!node.is_array_of_tables()) {
        errors.push_back({LineOf(node), "controllers are written as [[controller]] tables"});
        return;
    }
    for (const toml::node& item : *node.as_array())
        ReadController(*item.as_table(), config, errors);
}
