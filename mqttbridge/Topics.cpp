#include "mqttbridge/Discovery.h"
#include "mqttbridge/DiscoveryIds.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"

namespace {

bool IsOnOff(uint8_t type)
{
    return type == et_on_off || type == et_on_off_high;
}

}  // namespace

std::string GatewayId(const std::string& gateway)
{
    return "thermgate_" + gateway;
}

std::string IndexPart(const ElementConfig& element)
{
    // A COP is of no element: its kind names it ("cop_heating_today").
    if (element.IsCop())
        return "cop_" + element.copOf + "_" + element.copPeriod;
    std::string part = IndexHexText(ElsterTable[element.row].index);
    if (element.IsCounter())
        part += "_" + IndexHexText(ElsterTable[element.mwhRow].index);
    return part;
}

std::string TopicBase(const std::string& gateway)
{
    return "thermgate/" + gateway + "/";
}

std::string BridgeStateTopic(const std::string& gateway)
{
    return TopicBase(gateway) + "bridge/state";
}

std::string StatusTopic(const std::string& gateway)
{
    return TopicBase(gateway) + "status";
}

std::string ControllerStatusTopic(const std::string& gateway, uint16_t controller)
{
    return TopicBase(gateway) + ControllerText(controller) + "/status";
}

std::string ControllerText(uint16_t controller)
{
    return IdHex(controller);
}

std::string IndexHexText(uint16_t index)
{
    return IndexHex(index);
}

std::string ValueTopic(const std::string& gateway, const ElementConfig& element)
{
    const std::string last = !element.stem.empty() ? element.stem : std::string(ElsterTable[element.row].name);
    return TopicBase(gateway) + ControllerText(element.controller) + "/" + last;
}

const char* ComponentOf(const ElementConfig& element)
{
    // A counter is the total of two values and cannot be written as one;
    // a COP is computed.
    if (element.IsCounter() || element.IsCop())
        return "sensor";
    const uint8_t type = ElsterTable[element.row].type;
    if (IsOnOff(type))
        return element.writable ? "switch" : "binary_sensor";
    if (!element.writable)
        return "sensor";
    return type == et_mode ? "select" : "number";
}

bool IsControl(const ElementConfig& element)
{
    const std::string component = ComponentOf(element);
    return component == "number" || component == "select" || component == "switch";
}

std::string DiscoveryTopic(const BridgeConfig& config, const ElementConfig& element)
{
    return config.discoveryPrefix + "/" + ComponentOf(element) + "/" + GatewayId(config.gateway) + "/" +
           ControllerText(element.controller) + "_" + IndexPart(element) + "/config";
}

std::string DiscoveryWildcard(const BridgeConfig& config)
{
    return config.discoveryPrefix + "/+/" + GatewayId(config.gateway) + "/+/config";
}
