#pragma once
// Reads a [[cop]] table of a configuration: a sensor of heat over
// electricity of a controller's counters (see CopParts.h).
#include <vector>

#include <toml++/toml.h>

#include "mqttbridge/BridgeConfig.h"

// The COP joins config.cops when the table has no error.
void ReadCop(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors);
