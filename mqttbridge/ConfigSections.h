#pragma once
// Reading the top level's keys of a configuration (gateway,
// discovery_prefix, write_interval, language) and its [server] and [mqtt]
// sections; and the files that [mqtt] names (CheckConfigFiles and
// ReadPasswordFile, declared in BridgeConfig.h), which are checked apart
// from the text: a text is parsed without touching any file.
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/ConfigTableReader.h"

// The keys of the top level.
void ReadTopLevel(const toml::table& root, TableReader& top, const std::string& defaultGateway, BridgeConfig& config);

// [server] and [mqtt].
void ReadSections(TableReader& top, BridgeConfig& config, std::vector<ConfigError>& errors);
