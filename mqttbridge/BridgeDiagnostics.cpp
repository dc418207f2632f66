#include "mqttbridge/Discovery.h"
#include "mqttbridge/DiscoveryIds.h"

#include <iterator>

// The build gives the library the project's version; a build that compiles
// the sources on its own (the fuzz targets) may not.
#ifndef THERMGATE_VERSION
#define THERMGATE_VERSION "unknown"
#endif

namespace {

// The bridge publishes its diagnostics every 30 s: three missed ones mean
// it no longer works, though its connection to the broker (and so its
// state) may live on.
constexpr int diagnosticExpirySeconds = 90;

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

}  // namespace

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
    object["o"] = DiscoveryOrigin();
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
