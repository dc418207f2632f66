#pragma once
// What an [[element]]'s min, max, step and writable may be: a number's
// limits on its type's range and grid, and writable only for what a set can
// write.
#include <toml++/toml.h>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/ConfigTableReader.h"

// min, max and step as the file gives them.
struct LimitKeys {
    const toml::node* minNode = nullptr;
    const toml::node* maxNode = nullptr;
    const toml::node* stepNode = nullptr;
    bool hasMin = false;
    bool hasMax = false;
    bool hasStep = false;

    bool Any() const { return hasMin || hasMax || hasStep; }
    const toml::node& First() const { return minNode ? *minNode : maxNode ? *maxNode : *stepNode; }
};

// What min, max, step and writable may be for the element's type. False
// when what the element becomes in Home Assistant is left open by an error.
bool CheckLimitsAndWritable(TableReader& reader, const toml::table& table, ElementConfig& element,
                            const LimitKeys& keys, std::vector<ConfigError>& errors);
