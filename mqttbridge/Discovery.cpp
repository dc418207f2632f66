#include "mqttbridge/Discovery.h"

#include "dictionary/ElsterTable.h"
#include "dictionary/ValueTexts.h"

#include <cstdio>

namespace {

// "not available" is a state, not a value: Home Assistant shows it as
// unknown instead of a number it cannot parse.
const char* const valueTemplate = "{{ None if value == 'not available' else value }}";

bool IsOnOff(uint8_t type)
{
    return type == et_on_off || type == et_on_off_high;
}

std::string GatewayId(const std::string& gateway)
{
    return "thermgate_" + gateway;
}

}  // namespace

std::string TopicBase(const std::string& gateway)
{
    return "thermgate/" + gateway + "/";
}

std::string StatusTopic(const std::string& gateway)
{
    return TopicBase(gateway) + "status";
}

std::string ControllerText(uint16_t controller)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03x", controller);
    return text;
}

std::string IndexHexText(uint16_t index)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", index);
    return text;
}

std::string ValueTopic(const std::string& gateway, const ElementConfig& element)
{
    return TopicBase(gateway) + ControllerText(element.controller) + "/" + ElsterTable[element.row].name;
}

const char* ComponentOf(const ElementConfig& element)
{
    const uint8_t type = ElsterTable[element.row].type;
    if (IsOnOff(type))
        return element.writable ? "switch" : "binary_sensor";
    if (!element.writable)
        return "sensor";
    return type == et_mode ? "select" : "number";
}

std::string DiscoveryTopic(const BridgeConfig& config, const ElementConfig& element)
{
    return config.discoveryPrefix + "/" + ComponentOf(element) + "/" + GatewayId(config.gateway) + "/" +
           ControllerText(element.controller) + "_" + IndexHexText(ElsterTable[element.row].index) + "/config";
}

nlohmann::ordered_json DiscoveryConfig(const BridgeConfig& config, const ElementConfig& element)
{
    const ElsterEntry& entry = ElsterTable[element.row];
    const std::string component = ComponentOf(element);
    const std::string controller = ControllerText(element.controller);
    const std::string topic = ValueTopic(config.gateway, element);

    nlohmann::ordered_json object;
    // The id is built from what never changes: the gateway, the CAN id and
    // the element index (not its name, which a user may rename).
    object["unique_id"] = GatewayId(config.gateway) + "_" + controller + "_" + IndexHexText(entry.index);
    object["name"] = element.name.empty() ? std::string(entry.name) : element.name;
    object["state_topic"] = topic;
    if (element.writable)
        object["command_topic"] = topic + "/set";
    object["availability_topic"] = StatusTopic(config.gateway);
    object["device"] = {
        {"identifiers", {GatewayId(config.gateway) + "_" + controller}},
        {"name", "thermgate " + config.gateway + " " + controller},
        {"model", "controller 0x" + controller},
        {"via_device", GatewayId(config.gateway)},
    };
    if (!element.unit.empty())
        object["unit_of_measurement"] = element.unit;
    if (!element.deviceClass.empty())
        object["device_class"] = element.deviceClass;
    if (!element.stateClass.empty())
        object["state_class"] = element.stateClass;
    if (component == "number") {
        object["min"] = element.min;
        object["max"] = element.max;
        object["step"] = element.step;
        object["mode"] = "box";
    }
    if (component == "select") {
        nlohmann::ordered_json options = nlohmann::ordered_json::array();
        for (const ValueText& mode : ModeTexts)
            options.push_back(mode.text);
        object["options"] = options;
    }
    if (component == "switch" || component == "binary_sensor") {
        object["payload_on"] = "on";
        object["payload_off"] = "off";
    }
    // A value missed twice in a row is not yet stale; three intervals are.
    object["expire_after"] = 3 * element.intervalSeconds;
    if (!element.enabled)
        object["enabled_by_default"] = false;
    object["value_template"] = valueTemplate;
    return object;
}
