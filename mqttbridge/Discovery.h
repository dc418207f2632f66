#pragma once
// Topic names of the bridge and the Home Assistant discovery configs.
//
// Values live under thermgate/<gateway>/: "bridge/state", "status" and, per
// element, "<controller>/<ELEMENT>" with its "/set", "/get" and "/result"
// beside it, and a control's "/state" and "/attributes".
// Discovery configs go to
// <prefix>/<component>/thermgate_<gateway>/<controller>_<index>/config and
// use the full key names.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqttbridge/BridgeConfig.h"

// "thermgate/<gateway>/"
std::string TopicBase(const std::string& gateway);
// Whether the bridge runs, "online"/"offline": "online" at every connect
// to the broker, "offline" at a clean end and as the connection's will, so
// that the broker tells a bridge that was killed or cut off.
std::string BridgeStateTopic(const std::string& gateway);
// Whether the telegram server is reachable, "online"/"offline", as the
// running bridge tells it.
std::string StatusTopic(const std::string& gateway);
// "thermgate/<gateway>/180/status": "online"/"offline", the controller's.
std::string ControllerStatusTopic(const std::string& gateway, uint16_t controller);
// "thermgate/<gateway>/180/AUSSENTEMP"; set, get and result add "/set" etc.
// A counter pair's topic ends in its stem.
std::string ValueTopic(const std::string& gateway, const ElementConfig& element);

// "180": three lower-case hex digits.
std::string ControllerText(uint16_t controller);
// "000c": four lower-case hex digits.
std::string IndexHexText(uint16_t index);

// sensor, binary_sensor, number, select or switch, by the element's type and
// whether it is writable.
const char* ComponentOf(const ElementConfig& element);
// A number, select or switch: a control, whose state topic is its own (see
// ControlState), not the value topic.
bool IsControl(const ElementConfig& element);

// "<prefix>/<component>/thermgate_<gateway>/<controller>_<index>/config"
// (a counter pair: "<controller>_<kWh index>_<MWh index>").
std::string DiscoveryTopic(const BridgeConfig& config, const ElementConfig& element);

// Where every config comes from, shown in Home Assistant's log: {"name":
// "thermgate-mqtt", "sw": <version>}.
nlohmann::ordered_json DiscoveryOrigin();
// The availability of an entity of the controller: the bridge's state, the
// server's status and the controller's, all of them online.
nlohmann::ordered_json EntityAvailability(const std::string& gateway, uint16_t controller);

// What the bridge learns at run time that goes into an element's config.
struct DiscoveryExtras {
    // The controller's software, "" while unknown (then no sw_version).
    std::string controllerSoftware;
    // A number whose value lies outside the configured min/max is announced
    // with limits widened to hold it; false: the configured ones.
    bool widened = false;
    double min = 0;
    double max = 0;
};
// The config object published there.
nlohmann::ordered_json DiscoveryConfig(const BridgeConfig& config, const ElementConfig& element,
                                       const DiscoveryExtras& extras = {});

// The diagnostic entities of the bridge device. Their states are published
// by the bridge every 30 s and on change, retained.
enum class BridgeDiagnostic {
    connectivity,
    requests,
    failedRequests,
    lastError,
    identification,
    // From the statistics of thermgate's monitor port, when the
    // configuration names it: published at every reading of them (every
    // statisticsIntervalSeconds), the two rates from the second one on.
    busLoad,
    busFrames,
    busUnanswered,
};
constexpr BridgeDiagnostic bridgeDiagnostics[] = {BridgeDiagnostic::connectivity, BridgeDiagnostic::requests,
                                                  BridgeDiagnostic::failedRequests, BridgeDiagnostic::lastError,
                                                  BridgeDiagnostic::identification};
constexpr BridgeDiagnostic busDiagnostics[] = {BridgeDiagnostic::busLoad, BridgeDiagnostic::busFrames,
                                               BridgeDiagnostic::busUnanswered};
// The diagnostics the configuration has: bridgeDiagnostics, and
// busDiagnostics when it names a monitor port.
std::vector<BridgeDiagnostic> DiagnosticsOf(const BridgeConfig& config);
// "thermgate/<gateway>/bridge/<what>"
std::string DiagnosticTopic(const std::string& gateway, BridgeDiagnostic what);
// "<prefix>/<sensor|binary_sensor>/thermgate_<gateway>/bridge_<what>/config"
std::string DiagnosticDiscoveryTopic(const BridgeConfig& config, BridgeDiagnostic what);
nlohmann::ordered_json DiagnosticDiscoveryConfig(const BridgeConfig& config, BridgeDiagnostic what);

// Every discovery topic the configuration publishes (elements and
// diagnostics), for telling ghosts from current entities.
std::vector<std::string> CurrentDiscoveryTopics(const BridgeConfig& config);

// "<prefix>/+/thermgate_<gateway>/+/config": where this gateway's retained
// configs are collected from.
std::string DiscoveryWildcard(const BridgeConfig& config);
// Of the retained configs collected there (topic and payload), the topics
// to delete: each config the configuration no longer publishes, and the
// value topic its state_topic names when that lies under this gateway's
// TopicBase (another gateway's topics are never touched, whatever a payload
// says).
std::vector<std::string> GhostTopics(const BridgeConfig& config,
                                     const std::vector<std::pair<std::string, std::string>>& collected);
