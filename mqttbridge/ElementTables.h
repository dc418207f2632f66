#pragma once
// Reading an [[element]] table of the configuration: the element by its
// name, index or counter pair's stem, its keys checked against its type and
// Home Assistant's rules, and each element of a controller configured once.
#include <cstdint>
#include <vector>

#include <toml++/toml.h>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/ConfigTableReader.h"

// One [[element]] table: the element joins config.elements when the table
// has no error.
void ReadElement(const toml::table& table, BridgeConfig& config, std::vector<ConfigError>& errors);

// The controller's CAN id, of an [[element]] (a [[cop]], which says itself
// when the key is missing, too); -1 when it is missing or no usable id.
int64_t ReadController(TableReader& reader, const ElementConfig& element, std::vector<ConfigError>& errors);
