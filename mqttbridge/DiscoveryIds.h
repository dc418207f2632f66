#pragma once
// The parts of the bridge's unique ids and discovery topics: every one
// starts with "thermgate_<gateway>", and an element's goes on with the
// controller and what IndexPart gives.
#include <string>

#include "mqttbridge/BridgeConfig.h"

// "thermgate_<gateway>"
std::string GatewayId(const std::string& gateway);

// What follows the controller in an element's ids: its index, or the
// indices of both parts of a counter pair; a COP, which is of no element,
// its kind ("cop_heating_today").
std::string IndexPart(const ElementConfig& element);
