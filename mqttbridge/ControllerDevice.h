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

// An element a climate or water heater is made of, and how it must be
// configured: writable (a set writes it), with min, max and step (Home
// Assistant offers them).
struct PartNeed {
    const char* element;
    bool written;
    bool limits;
};
const std::vector<PartNeed>& ClimateNeeds();
const std::vector<PartNeed>& WaterHeaterNeeds();
bool NeedMet(const BridgeConfig& config, uint16_t controller, const PartNeed& need);

// Whether the controller's climate or water heater can be made: its
// [[controller]] table asks for it and its elements are configured as it
// needs them (a file's check sees to that; a configuration made in code
// may not).
bool MakesClimate(const BridgeConfig& config, const ControllerConfig& controller);
bool MakesWaterHeater(const BridgeConfig& config, const ControllerConfig& controller);

// The discovery topics of the climates and water heaters the
// configuration's [[controller]] tables ask for.
std::vector<std::string> ControllerEntityDiscoveryTopics(const BridgeConfig& config);
// Their state and attributes topics.
std::vector<std::string> ControllerEntityStateTopics(const BridgeConfig& config);
