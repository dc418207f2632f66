#pragma once
// Topic names of the bridge and the Home Assistant discovery configs.
//
// Values live under thermgate/<gateway>/: "status" and, per element,
// "<controller>/<ELEMENT>" with its "/set", "/get" and "/result" beside it.
// Discovery configs go to
// <prefix>/<component>/thermgate_<gateway>/<controller>_<index>/config and
// use the full key names.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mqttbridge/BridgeConfig.h"

// "thermgate/<gateway>/"
std::string TopicBase(const std::string& gateway);
std::string StatusTopic(const std::string& gateway);
// "thermgate/<gateway>/180/AUSSENTEMP"; set, get and result add "/set" etc.
std::string ValueTopic(const std::string& gateway, const ElementConfig& element);

// "180": three lower-case hex digits.
std::string ControllerText(uint16_t controller);
// "000c": four lower-case hex digits.
std::string IndexHexText(uint16_t index);

// sensor, binary_sensor, number, select or switch, by the element's type and
// whether it is writable.
const char* ComponentOf(const ElementConfig& element);

// "<prefix>/<component>/thermgate_<gateway>/<controller>_<index>/config"
std::string DiscoveryTopic(const BridgeConfig& config, const ElementConfig& element);
// The config object published there.
nlohmann::ordered_json DiscoveryConfig(const BridgeConfig& config, const ElementConfig& element);
