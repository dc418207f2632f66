#pragma once
// A controller as a device of Home Assistant: named by its [[controller]]
// table, or "thermgate <gateway> <controller>" with the model
// "controller 0x<controller>" where the file has none; reached through the
// bridge's device.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mqttbridge/BridgeConfig.h"

// The "device" object of every entity of the controller; software "" while
// it is not known (then no sw_version).
nlohmann::ordered_json ControllerDeviceConfig(const BridgeConfig& config, uint16_t controller,
                                              const std::string& software);

// The entities of a controller that are made of several of its elements:
// "thermgate/<gateway>/<controller>/<kind>", with "/state", "/attributes",
// the command topics and "/result" beneath; kind is "climate" or
// "water_heater", the component of its discovery config too.
std::string ControllerEntityTopic(const std::string& gateway, uint16_t controller, const char* kind);
// "<prefix>/<kind>/thermgate_<gateway>/<controller>_<kind>/config"
std::string ControllerEntityDiscoveryTopic(const BridgeConfig& config, uint16_t controller, const char* kind);
// "thermgate_<gateway>_<controller>_<kind>"
std::string ControllerEntityUniqueId(const BridgeConfig& config, uint16_t controller, const char* kind);

// The [[element]] of the controller with that table name (a single element,
// not a counter); nullptr when the file has none.
const ElementConfig* FindConfiguredElement(const BridgeConfig& config, uint16_t controller, const char* name);

// The discovery topics of the climates and water heaters the
// configuration's [[controller]] tables ask for.
std::vector<std::string> ControllerEntityDiscoveryTopics(const BridgeConfig& config);
