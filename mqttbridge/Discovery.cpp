#include "mqttbridge/Discovery.h"
#include "mqttbridge/DiscoveryIds.h"

#include "dictionary/ElsterTable.h"
#include "mqttbridge/ControlState.h"
#include "mqttbridge/ControllerDevice.h"

// The build gives the library the project's version; a build that compiles
// the sources on its own (the fuzz targets) may not.
#ifndef THERMGATE_VERSION
#define THERMGATE_VERSION "unknown"
#endif

namespace {

// "not available" is a state, not a value: Home Assistant shows it as
// unknown instead of a number it cannot parse.
const char* const valueTemplate = "{{ None if value == 'not available' else value }}";

// Where every config comes from, shown in Home Assistant's log.
nlohmann::ordered_json Origin()
{
    return {{"name", "thermgate-mqtt"}, {"sw", THERMGATE_VERSION}};
}

}  // namespace

nlohmann::ordered_json DiscoveryConfig(const BridgeConfig& config, const ElementConfig& element,
                                       const DiscoveryExtras& extras)
{
    const std::string component = ComponentOf(element);
    const std::string controller = ControllerText(element.controller);
    const std::string topic = ValueTopic(config.gateway, element);

    nlohmann::ordered_json object;
    // The id is built from what never changes: the gateway, the CAN id and
    // the element index (not its name, which a user may rename).
    object["unique_id"] = GatewayId(config.gateway) + "_" + controller + "_" + IndexPart(element);
    if (!element.name.empty())
        object["name"] = element.name;
    else
        object["name"] = !element.stem.empty() ? element.stem : std::string(ElsterTable[element.row].name);
    // A control reads its own state, which shows a held set at once (see
    // ControlState); a sensor reads the value itself.
    const bool control = IsControl(element);
    object["state_topic"] = control ? ControlStateTopic(topic) : topic;
    if (control)
        object["json_attributes_topic"] = ControlAttributesTopic(topic);
    if (element.writable && !element.IsCounter())
        object["command_topic"] = topic + "/set";
    // Available only while the bridge runs, reaches the telegram server and
    // hears the controller: a killed bridge leaves only its will, which must
    // take every entity with it, and a controller that stopped answering
    // must not look current because the bridge still runs.
    object["availability"] = EntityAvailability(config.gateway, element.controller);
    object["availability_mode"] = "all";

    object["device"] = ControllerDeviceConfig(config, element.controller, extras.controllerSoftware);
    object["o"] = Origin();

    if (!element.entityCategory.empty())
        object["entity_category"] = element.entityCategory;
    if (!element.icon.empty())
        object["icon"] = element.icon;
    if (!element.unit.empty())
        object["unit_of_measurement"] = element.unit;
    if (!element.deviceClass.empty())
        object["device_class"] = element.deviceClass;
    if (!element.stateClass.empty())
        object["state_class"] = element.stateClass;
    if (component == "sensor" && element.precision >= 0)
        object["suggested_display_precision"] = element.precision;
    if (component == "number") {
        // A value outside the configured limits would be refused by Home
        // Assistant's number entity; the limits are widened to hold it.
        object["min"] = extras.widened ? extras.min : element.min;
        object["max"] = extras.widened ? extras.max : element.max;
        object["step"] = element.step;
        object["mode"] = "box";
    }
    if (component == "select") {
        object["options"] = ModeOptions(config.language);
    }
    if (component == "switch" || component == "binary_sensor") {
        object["payload_on"] = "on";
        object["payload_off"] = "off";
    }
    // A value missed twice in a row is not yet stale; three intervals are,
    // with a minute to spare for a slow server. Only sensors expire in Home
    // Assistant; the other components have no such key.
    if (component == "sensor" || component == "binary_sensor")
        object["expire_after"] = 3 * element.intervalSeconds + 60;
    if (!element.enabled)
        object["enabled_by_default"] = false;
    object["value_template"] = valueTemplate;
    return object;
}

nlohmann::ordered_json DiscoveryOrigin()
{
    return Origin();
}

nlohmann::ordered_json EntityAvailability(const std::string& gateway, uint16_t controller)
{
    return {{{"topic", BridgeStateTopic(gateway)}},
            {{"topic", StatusTopic(gateway)}},
            {{"topic", ControllerStatusTopic(gateway, controller)}}};
}
