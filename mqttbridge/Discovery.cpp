#include "mqttbridge/Discovery.h"

#include "can/IdTexts.h"
#include "dictionary/ElsterTable.h"
#include "mqttbridge/ControlState.h"
#include "dictionary/ValueTexts.h"
#include "mqttbridge/ControllerDevice.h"

#include <iterator>
#include <set>

// The build gives the library the project's version; a build that compiles
// the sources on its own (the fuzz targets) may not.
#ifndef THERMGATE_VERSION
#define THERMGATE_VERSION "unknown"
#endif

namespace {

// "not available" is a state, not a value: Home Assistant shows it as
// unknown instead of a number it cannot parse.
const char* const valueTemplate = "{{ None if value == 'not available' else value }}";

// The bridge publishes its diagnostics every 30 s: three missed ones mean
// it no longer works, though its connection to the broker (and so its
// state) may live on.
constexpr int diagnosticExpirySeconds = 90;

bool IsOnOff(uint8_t type)
{
    return type == et_on_off || type == et_on_off_high;
}

std::string GatewayId(const std::string& gateway)
{
    return "thermgate_" + gateway;
}

// What follows the controller in an element's ids: its index, or the
// indices of both parts of a counter pair.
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

// Where every config comes from, shown in Home Assistant's log.
nlohmann::ordered_json Origin()
{
    return {{"name", "thermgate-mqtt"}, {"sw", THERMGATE_VERSION}};
}

// The bridge is a device of its own: the controllers are reached through
// it, and its diagnostics belong to it.
nlohmann::ordered_json BridgeDevice(const std::string& gateway)
{
    return {
        {"identifiers", {GatewayId(gateway)}}, {"name", "thermgate " + gateway},  {"manufacturer", "thermgate"},
        {"model", "thermgate-mqtt"},           {"sw_version", THERMGATE_VERSION},
    };
}

struct DiagnosticEntity {
    BridgeDiagnostic what;
    const char* id;  // in topics and the unique id
    const char* name;
    const char* icon;  // nullptr: the device class gives one
};

const DiagnosticEntity diagnosticEntities[] = {
    {BridgeDiagnostic::connectivity, "connectivity", "telegram server", nullptr},
    {BridgeDiagnostic::requests, "requests", "requests per minute", "mdi:swap-horizontal"},
    {BridgeDiagnostic::failedRequests, "failed_requests", "failed requests per minute", "mdi:alert-circle-outline"},
    {BridgeDiagnostic::lastError, "last_error", "last error", "mdi:message-alert-outline"},
    {BridgeDiagnostic::identification, "identification", "server identification", "mdi:information-outline"},
    {BridgeDiagnostic::busLoad, "bus_load", "bus load", "mdi:gauge"},
    {BridgeDiagnostic::busFrames, "bus_frames", "bus frames per minute", "mdi:swap-vertical"},
    {BridgeDiagnostic::busUnanswered, "bus_unanswered", "unanswered bus requests per minute",
     "mdi:message-question-outline"},
};

bool IsBusDiagnostic(BridgeDiagnostic what)
{
    return what == BridgeDiagnostic::busLoad || what == BridgeDiagnostic::busFrames ||
           what == BridgeDiagnostic::busUnanswered;
}

const DiagnosticEntity& Entity(BridgeDiagnostic what)
{
    for (const DiagnosticEntity& entity : diagnosticEntities) {
        if (entity.what == what)
            return entity;
    }
    return diagnosticEntities[0];
}

// "<level>/<level>/..." split at every '/', empty levels kept.
std::vector<std::string> Levels(const std::string& topic)
{
    std::vector<std::string> levels;
    size_t start = 0;
    for (;;) {
        const size_t slash = topic.find('/', start);
        levels.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return levels;
        start = slash + 1;
    }
}

// Whether topic is one the wildcard of this gateway's configs matches:
// the prefix, one level, "thermgate_<gateway>", one level, "config".
bool IsGatewayDiscoveryTopic(const BridgeConfig& config, const std::string& topic)
{
    const std::string prefix = config.discoveryPrefix + "/";
    if (topic.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::vector<std::string> levels = Levels(topic.substr(prefix.size()));
    return levels.size() == 4 && levels[1] == GatewayId(config.gateway) && levels[3] == "config";
}

// The retained topics a collected config names: its state topic (a
// climate's or water heater's is its mode's) and its attributes topic; none
// when it is no JSON object at all (whatever lies on the broker is taken as
// it comes).
std::vector<std::string> StateTopicsOf(const std::string& payload)
{
    std::vector<std::string> topics;
    const nlohmann::json object = nlohmann::json::parse(payload, nullptr, false);
    if (!object.is_object())
        return topics;
    for (const char* key : {"state_topic", "stat_t", "mode_state_topic", "json_attributes_topic"}) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_string())
            topics.push_back(found->get<std::string>());
    }
    return topics;
}

}  // namespace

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

std::string DiagnosticTopic(const std::string& gateway, BridgeDiagnostic what)
{
    return TopicBase(gateway) + "bridge/" + Entity(what).id;
}

std::string DiagnosticDiscoveryTopic(const BridgeConfig& config, BridgeDiagnostic what)
{
    const char* component = what == BridgeDiagnostic::connectivity ? "binary_sensor" : "sensor";
    return config.discoveryPrefix + "/" + component + "/" + GatewayId(config.gateway) + "/bridge_" + Entity(what).id +
           "/config";
}

nlohmann::ordered_json DiagnosticDiscoveryConfig(const BridgeConfig& config, BridgeDiagnostic what)
{
    const DiagnosticEntity& entity = Entity(what);
    nlohmann::ordered_json object;
    object["unique_id"] = GatewayId(config.gateway) + "_bridge_" + entity.id;
    object["name"] = entity.name;
    object["state_topic"] = DiagnosticTopic(config.gateway, what);
    // Available while the bridge runs, whatever the server does: "telegram
    // server" shows off while the server is lost, and goes with the bridge.
    object["availability"] = {{{"topic", BridgeStateTopic(config.gateway)}}};
    object["device"] = BridgeDevice(config.gateway);
    object["o"] = Origin();
    object["entity_category"] = "diagnostic";
    if (entity.icon)
        object["icon"] = entity.icon;
    switch (what) {
        case BridgeDiagnostic::connectivity:
            object["device_class"] = "connectivity";
            object["payload_on"] = "on";
            object["payload_off"] = "off";
            break;
        case BridgeDiagnostic::requests:
        case BridgeDiagnostic::failedRequests:
            // No device class counts requests; without one any unit is taken.
            object["unit_of_measurement"] = "requests/min";
            object["state_class"] = "measurement";
            break;
        case BridgeDiagnostic::lastError:
        case BridgeDiagnostic::identification:
            break;
        case BridgeDiagnostic::busLoad:
            // Of the bus's capacity; no device class fits, so the unit is free.
            object["unit_of_measurement"] = "%";
            object["state_class"] = "measurement";
            object["suggested_display_precision"] = 1;
            break;
        case BridgeDiagnostic::busFrames:
            object["unit_of_measurement"] = "frames/min";
            object["state_class"] = "measurement";
            object["suggested_display_precision"] = 0;
            break;
        case BridgeDiagnostic::busUnanswered:
            object["unit_of_measurement"] = "requests/min";
            object["state_class"] = "measurement";
            object["suggested_display_precision"] = 1;
            break;
    }
    // Three readings missed: the statistics are gone (the bridge, or the
    // monitor port), without the bridge's other entities going with them.
    object["expire_after"] = IsBusDiagnostic(what) ? 3 * config.statisticsIntervalSeconds : diagnosticExpirySeconds;
    return object;
}

std::vector<BridgeDiagnostic> DiagnosticsOf(const BridgeConfig& config)
{
    std::vector<BridgeDiagnostic> diagnostics(std::begin(bridgeDiagnostics), std::end(bridgeDiagnostics));
    if (config.monitorPort != 0)
        diagnostics.insert(diagnostics.end(), std::begin(busDiagnostics), std::end(busDiagnostics));
    return diagnostics;
}

std::vector<std::string> CurrentDiscoveryTopics(const BridgeConfig& config)
{
    std::vector<std::string> topics;
    for (const ElementConfig& element : config.elements)
        topics.push_back(DiscoveryTopic(config, element));
    for (const ElementConfig& cop : config.cops)
        topics.push_back(DiscoveryTopic(config, cop));
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        topics.push_back(DiagnosticDiscoveryTopic(config, what));
    for (const std::string& topic : ControllerEntityDiscoveryTopics(config))
        topics.push_back(topic);
    return topics;
}

std::string DiscoveryWildcard(const BridgeConfig& config)
{
    return config.discoveryPrefix + "/+/" + GatewayId(config.gateway) + "/+/config";
}

std::vector<std::string> GhostTopics(const BridgeConfig& config,
                                     const std::vector<std::pair<std::string, std::string>>& collected)
{
    const std::vector<std::string> currentList = CurrentDiscoveryTopics(config);
    const std::set<std::string> current(currentList.begin(), currentList.end());
    // What the bridge publishes now stays, whatever an old config says.
    std::set<std::string> published = {BridgeStateTopic(config.gateway), StatusTopic(config.gateway)};
    for (const std::vector<ElementConfig>* list : {&config.elements, &config.cops}) {
        for (const ElementConfig& element : *list) {
            published.insert(ValueTopic(config.gateway, element));
            if (IsControl(element)) {
                published.insert(ControlStateTopic(ValueTopic(config.gateway, element)));
                published.insert(ControlAttributesTopic(ValueTopic(config.gateway, element)));
            }
            published.insert(ControllerStatusTopic(config.gateway, element.controller));
        }
    }
    for (BridgeDiagnostic what : DiagnosticsOf(config))
        published.insert(DiagnosticTopic(config.gateway, what));
    for (const std::string& topic : ControllerEntityStateTopics(config))
        published.insert(topic);

    const std::string base = TopicBase(config.gateway);
    std::vector<std::string> ghosts;
    std::set<std::string> taken;
    const auto take = [&](const std::string& topic) {
        if (taken.insert(topic).second)
            ghosts.push_back(topic);
    };
    for (const auto& message : collected) {
        const std::string& topic = message.first;
        const std::string& payload = message.second;
        // An empty payload is a config deleted already.
        if (payload.empty() || !IsGatewayDiscoveryTopic(config, topic) || current.count(topic) != 0)
            continue;
        take(topic);
        // Its value lay under this gateway's base or is left alone: a
        // payload is anybody's text, and must not steer deletions elsewhere.
        // Only a number's, select's or switch's state lies beside a value;
        // a climate's or water heater's topics are all named in its config.
        const std::string component = Levels(topic.substr(config.discoveryPrefix.size() + 1))[0];
        const bool control = component == "number" || component == "select" || component == "switch";
        for (const std::string& state : StateTopicsOf(payload)) {
            if (state.size() <= base.size() || state.compare(0, base.size(), base) != 0 ||
                state.find_first_of("+#") != std::string::npos)
                continue;
            // A control's state, "<controller>/<ELEMENT>/state", lies beside
            // its value and attributes, which go with it.
            std::vector<std::string> topics = {state};
            const std::vector<std::string> levels = Levels(state.substr(base.size()));
            if (control && levels.size() == 3 && levels[2] == "state") {
                const std::string value = base + levels[0] + "/" + levels[1];
                topics.push_back(value);
                topics.push_back(ControlAttributesTopic(value));
            }
            for (const std::string& beside : topics) {
                if (published.count(beside) == 0)
                    take(beside);
            }
        }
    }
    return ghosts;
}
