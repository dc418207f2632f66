#pragma once
// Reads the [[controller]] tables of a configuration (see ControllerConfig.h)
// after its [[element]] tables: a climate or water heater needs its
// elements configured on that controller.
#include <vector>

#include <toml++/toml.h>

#include "mqttbridge/BridgeConfig.h"

void ReadControllerTables(const toml::node& node, BridgeConfig& config, std::vector<ConfigError>& errors);
