#include "mqttbridge/ClimateEntity.h"

#include <algorithm>
#include <cstdio>

#include "dictionary/ValueTexts.h"
#include "mqttbridge/ControllerDevice.h"

namespace {

constexpr uint16_t notbetrieb = 0x0000;
constexpr uint16_t bereitschaft = 0x0100;
constexpr uint16_t automatik = 0x0200;
constexpr uint16_t tagbetrieb = 0x0300;
constexpr uint16_t absenkbetrieb = 0x0400;
constexpr uint16_t warmwasser = 0x0500;

struct ModeShown {
    uint16_t raw;
    const char* mode;
    const char* preset;
};

const ModeShown modesShown[] = {
    {notbetrieb, "heat", "none"},    {bereitschaft, "off", "standby"}, {automatik, "auto", "none"},
    {tagbetrieb, "heat", "comfort"}, {absenkbetrieb, "heat", "eco"},   {warmwasser, "off", "none"},
};

// What Home Assistant may send, and the controller's mode it is.
struct Command {
    const char* payload;
    uint16_t raw;
};
const Command modeCommands[] = {{"auto", automatik}, {"heat", tagbetrieb}, {"off", warmwasser}};
const Command presetCommands[] = {{"comfort", tagbetrieb}, {"eco", absenkbetrieb}, {"standby", bereitschaft}};

const ModeShown* Shown(uint16_t raw)
{
    for (const ModeShown& shown : modesShown) {
        if (shown.raw == raw)
            return &shown;
    }
    return nullptr;
}

std::string ModeName(uint16_t raw)
{
    for (const ValueText& mode : ModeTexts) {
        if (mode.code == raw)
            return mode.text;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", raw);
    return text;
}

std::vector<const ElementConfig*> ClimateParts(const BridgeConfig& config, uint16_t controller)
{
    std::vector<const ElementConfig*> parts;
    for (const char* name : climateElements)
        parts.push_back(FindConfiguredElement(config, controller, name));
    if (const ElementConfig* room = FindConfiguredElement(config, controller, climateRoomElement))
        parts.push_back(room);
    return parts;
}

bool Refused(SetPlan& plan, const std::string& error, const char* kind = "no value")
{
    plan.error = error;
    plan.kind = kind;
    return false;
}

}  // namespace

ClimateEntity::ClimateEntity(const BridgeConfig& bridgeConfig, uint16_t controller)
    : ControllerEntity(bridgeConfig, "climate", ClimateParts(bridgeConfig, controller),
                       {"mode", "preset", "temperature"})
{}

ClimateEntity::Slot ClimateEntity::TargetOf(uint16_t controllerMode)
{
    return controllerMode == absenkbetrieb ? setback : day;
}

nlohmann::ordered_json ClimateEntity::DiscoveryPayload(DiscoveryExtras extras) const
{
    nlohmann::ordered_json object = CommonConfig("Heating", extras);
    const std::string topic = ValueTopic();
    object["modes"] = {"auto", "heat", "off"};
    // Home Assistant adds "none" itself, and refuses it in the list.
    object["preset_modes"] = {"comfort", "eco", "standby"};
    AddModeKeys(object);
    object["preset_mode_state_topic"] = StateTopic();
    object["preset_mode_value_template"] = StateKeyTemplate("preset");
    object["preset_mode_command_topic"] = topic + "/preset/set";
    AddTemperatureKeys(object);
    object["temp_step"] = Part(day).step;
    object["precision"] = 0.1;
    object["min_temp"] = std::min(Part(day).min, Part(setback).min);
    object["max_temp"] = std::max(Part(day).max, Part(setback).max);
    return object;
}

nlohmann::ordered_json ClimateEntity::State(const std::vector<uint16_t>& shown) const
{
    const uint16_t controllerMode = shown[mode];
    const ModeShown* asMode = ::Shown(controllerMode);
    nlohmann::ordered_json state;
    state["mode"] = asMode ? nlohmann::ordered_json(asMode->mode) : nlohmann::ordered_json(nullptr);
    state["preset"] = asMode ? asMode->preset : "none";
    const Slot target = TargetOf(controllerMode);
    state["target"] = Temperature(target, shown[target]);
    state["current"] = HasRoom() ? Temperature(room, shown[room]) : nlohmann::ordered_json(nullptr);
    return state;
}

nlohmann::ordered_json ClimateEntity::Attributes(const std::vector<uint16_t>& shown) const
{
    return {{"controller_mode", ModeName(shown[mode])}};
}

bool ClimateEntity::PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const
{
    const uint16_t current = ShownIn(plan, mode);
    if (property == "temperature")
        return AddTemperature(plan, TargetOf(current), payload);
    const bool isMode = property == "mode";
    if (!isMode && property != "preset")
        return Refused(plan, "no such property of the climate");
    for (const Command& offered : isMode ? modeCommands : presetCommands) {
        if (payload == offered.payload) {
            AddWrite(plan, mode, offered.raw, payload + " (" + ModeName(offered.raw) + ")");
            return true;
        }
    }
    if (isMode)
        return Refused(plan, "\"" + payload + "\" is no mode of the climate: auto, heat or off");
    if (payload != "none")
        return Refused(plan, "\"" + payload + "\" is no preset of the climate: comfort, eco, standby or none");
    // No preset: the mode's own value.
    const ModeShown* shown = ::Shown(current);
    if (shown == nullptr)
        return Refused(plan, "preset none: the controller's mode " + ModeName(current) + " is no mode of the climate");
    for (const Command& offered : modeCommands) {
        if (std::string(shown->mode) == offered.payload) {
            AddWrite(plan, mode, offered.raw, "none (" + ModeName(offered.raw) + ")");
            return true;
        }
    }
    return Refused(plan, "preset none: no mode");
}
