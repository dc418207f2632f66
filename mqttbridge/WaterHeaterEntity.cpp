#include "mqttbridge/WaterHeaterEntity.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"
#include "mqttbridge/ControllerDevice.h"
#include "values/ValueParse.h"

namespace {

std::vector<const ElementConfig*> WaterHeaterParts(const BridgeConfig& config, uint16_t controller)
{
    std::vector<const ElementConfig*> parts;
    for (const char* name : waterHeaterElements)
        parts.push_back(FindConfiguredElement(config, controller, name));
    if (const ElementConfig* eco = FindConfiguredElement(config, controller, waterHeaterEcoElement))
        parts.push_back(eco);
    return parts;
}

// The raw value of on or off for the element's type.
uint16_t OnOff(const ElementConfig& element, bool on)
{
    return ParseValue(ElsterTable[element.row].type, on ? "on" : "off").value;
}

}  // namespace

WaterHeaterEntity::WaterHeaterEntity(const BridgeConfig& bridgeConfig, uint16_t controller)
    : ControllerEntity(bridgeConfig, "water_heater", WaterHeaterParts(bridgeConfig, controller),
                       {"mode", "temperature"})
{}

nlohmann::ordered_json WaterHeaterEntity::DiscoveryPayload(DiscoveryExtras extras) const
{
    nlohmann::ordered_json object = CommonConfig("Hot water", extras);
    nlohmann::ordered_json modes = {"heat_pump"};
    if (HasEco())
        modes.push_back("eco");
    object["modes"] = modes;
    AddModeKeys(object);
    AddTemperatureKeys(object);
    object["min_temp"] = Part(target).min;
    object["max_temp"] = Part(target).max;
    object["precision"] = 0.1;
    return object;
}

nlohmann::ordered_json WaterHeaterEntity::State(const std::vector<uint16_t>& shown) const
{
    nlohmann::ordered_json state;
    state["mode"] = HasEco() && shown[eco] == OnOff(Part(eco), true) ? "eco" : "heat_pump";
    state["target"] = Temperature(target, shown[target]);
    state["current"] = Temperature(store, shown[store]);
    return state;
}

nlohmann::ordered_json WaterHeaterEntity::Attributes(const std::vector<uint16_t>& shown) const
{
    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
    if (HasEco()) {
        char text[ValueTextSize];
        FormatValue(text, ElsterTable[Part(eco).row].type, shown[eco]);
        attributes["ww_eco"] = text;
    }
    return attributes;
}

bool WaterHeaterEntity::PlanProperty(const std::string& property, const std::string& payload, SetPlan& plan) const
{
    if (property == "temperature")
        return AddTemperature(plan, target, payload);
    plan.kind = "no value";
    if (property == "mode" && payload == "eco" && HasEco()) {
        AddWrite(plan, eco, OnOff(Part(eco), true), "eco (WW_ECO on)");
        return true;
    }
    if (property == "mode" && payload == "heat_pump") {
        // Without WW_ECO there is nothing else it could be.
        if (HasEco())
            AddWrite(plan, eco, OnOff(Part(eco), false), "heat_pump (WW_ECO off)");
        else
            plan.text += (plan.text.empty() ? "" : ", ") + std::string("heat_pump");
        return true;
    }
    plan.error =
        property != "mode"
            ? "no such property of the water heater"
            : "\"" + payload + "\" is no mode of the water heater: " + (HasEco() ? "heat_pump or eco" : "heat_pump");
    return false;
}
