#include "mqttbridge/ControllerDevice.h"

#include "mqttbridge/Discovery.h"
#include "values/ElementLookup.h"

namespace {

std::string GatewayId(const std::string& gateway)
{
    return "thermgate_" + gateway;
}

}  // namespace

nlohmann::ordered_json ControllerDeviceConfig(const BridgeConfig& config, uint16_t controller,
                                              const std::string& software)
{
    const std::string id = ControllerText(controller);
    const ControllerConfig* named = FindControllerConfig(config.controllers, controller);
    nlohmann::ordered_json device = {
        {"identifiers", {GatewayId(config.gateway) + "_" + id}},
        {"name", named && !named->name.empty() ? named->name : "thermgate " + config.gateway + " " + id},
    };
    if (named && !named->manufacturer.empty())
        device["manufacturer"] = named->manufacturer;
    device["model"] = named && !named->model.empty() ? named->model : "controller 0x" + id;
    if (!software.empty())
        device["sw_version"] = software;
    device["via_device"] = GatewayId(config.gateway);
    return device;
}

std::string ControllerEntityTopic(const std::string& gateway, uint16_t controller, const char* kind)
{
    return TopicBase(gateway) + ControllerText(controller) + "/" + kind;
}

std::string ControllerEntityDiscoveryTopic(const BridgeConfig& config, uint16_t controller, const char* kind)
{
    return config.discoveryPrefix + "/" + kind + "/" + GatewayId(config.gateway) + "/" + ControllerText(controller) +
           "_" + kind + "/config";
}

std::string ControllerEntityUniqueId(const BridgeConfig& config, uint16_t controller, const char* kind)
{
    return GatewayId(config.gateway) + "_" + ControllerText(controller) + "_" + kind;
}

std::vector<std::string> ControllerEntityDiscoveryTopics(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const ControllerConfig& controller : config.controllers) {
        if (MakesClimate(config, controller))
            topics.push_back(ControllerEntityDiscoveryTopic(config, controller.id, "climate"));
        if (MakesWaterHeater(config, controller))
            topics.push_back(ControllerEntityDiscoveryTopic(config, controller.id, "water_heater"));
    }
    return topics;
}

const ElementConfig* FindConfiguredElement(const BridgeConfig& config, uint16_t controller, const char* name)
{
    const int row = FindElementRow(name);
    for (const ElementConfig& element : config.elements) {
        if (element.controller == controller && element.row == row && !element.IsCounter())
            return &element;
    }
    return nullptr;
}

const std::vector<PartNeed>& ClimateNeeds()
{
    static const std::vector<PartNeed> needs = {
        {climateElements[0], true, true}, {climateElements[1], true, true}, {climateElements[2], true, false}};
    return needs;
}

const std::vector<PartNeed>& WaterHeaterNeeds()
{
    static const std::vector<PartNeed> needs = {{waterHeaterElements[0], false, false},
                                                {waterHeaterElements[1], true, true}};
    return needs;
}

bool NeedMet(const BridgeConfig& config, uint16_t controller, const PartNeed& need)
{
    const ElementConfig* element = FindConfiguredElement(config, controller, need.element);
    return element && (!need.written || element->writable) && (!need.limits || element->hasLimits);
}

namespace {

bool NeedsMet(const BridgeConfig& config, uint16_t controller, const std::vector<PartNeed>& needs)
{
    for (const PartNeed& need : needs) {
        if (!NeedMet(config, controller, need))
            return false;
    }
    return true;
}

}  // namespace

bool MakesClimate(const BridgeConfig& config, const ControllerConfig& controller)
{
    return controller.climate && NeedsMet(config, controller.id, ClimateNeeds());
}

bool MakesWaterHeater(const BridgeConfig& config, const ControllerConfig& controller)
{
    return controller.waterHeater && NeedsMet(config, controller.id, WaterHeaterNeeds());
}

std::vector<std::string> ControllerEntityStateTopics(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const ControllerConfig& controller : config.controllers) {
        for (const char* kind : {"climate", "water_heater"}) {
            const bool made = std::string(kind) == "climate" ? MakesClimate(config, controller)
                                                             : MakesWaterHeater(config, controller);
            if (!made)
                continue;
            topics.push_back(ControllerEntityTopic(config.gateway, controller.id, kind) + "/state");
            topics.push_back(ControllerEntityTopic(config.gateway, controller.id, kind) + "/attributes");
        }
    }
    return topics;
}
