#include "mqttbridge/ElementLimits.h"

#include "dictionary/ElsterTable.h"
#include "values/ValueParse.h"

#include <cmath>
#include <cstdio>

namespace {

// The decimals of a value of scale units per 1: 10 has 1.
int Decimals(long scale)
{
    int decimals = 0;
    for (long units = scale; units > 1; units /= 10)
        ++decimals;
    return decimals;
}

bool IsOnOff(uint8_t type)
{
    return type == et_on_off || type == et_on_off_high;
}

// The limits of a number against its type's range and grid, and, for a
// writable one, against what a set can write.
void CheckNumberLimits(TableReader& reader, const ElementConfig& element, const ElsterEntry& entry,
                       const LimitKeys& keys, double lowest, double highest, double resolution)
{
    const std::string name = entry.name;
    // Whole units of the resolution, so that the grid of the steps from min
    // is checked exactly.
    const long scale = std::lround(1 / resolution);
    long long minUnits = 0, maxUnits = 0, stepUnits = 0;
    const std::string fits = " does not fit " + name + " (" + NumberText(lowest) + " to " + NumberText(highest) +
                             " in steps of " + NumberText(resolution) + ")";
    const bool minFits =
        keys.hasMin && GridUnits(element.min, scale, minUnits) && element.min >= lowest && element.min <= highest;
    const bool maxFits =
        keys.hasMax && GridUnits(element.max, scale, maxUnits) && element.max >= lowest && element.max <= highest;
    const bool stepFits = keys.hasStep && GridUnits(element.step, scale, stepUnits) && stepUnits >= 1;
    if (keys.hasMin && !minFits)
        reader.Error(*keys.minNode, "min " + NumberText(element.min) + fits);
    if (keys.hasMax && !maxFits)
        reader.Error(*keys.maxNode, "max " + NumberText(element.max) + fits);
    if (keys.hasMin && keys.hasMax && element.min >= element.max)
        reader.Error(*keys.maxNode, "max must be above min");
    if (keys.hasStep && !stepFits)
        reader.Error(*keys.stepNode, "step must be a positive multiple of " + NumberText(resolution) + " for " + name);
    if (minFits && maxFits && stepFits && minUnits < maxUnits && (maxUnits - minUnits) % stepUnits != 0)
        reader.Error(*keys.maxNode, "max " + NumberText(element.max) + " is not min " + NumberText(element.min) +
                                        " plus whole steps of " + NumberText(element.step));
    // Home Assistant offers the limits: a set must take them (a few values
    // of some types are the code for "not available").
    if (!element.writable)
        return;
    const auto takes = [&](const char* key, double limit, const toml::node& node) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", Decimals(scale), limit);
        const ParsedValue parsed = ParseValue(entry.type, text);
        if (!parsed.Ok())
            reader.Error(node, std::string(key) + " " + text +
                                   " cannot be written: " + ParseErrorMessage(entry.type, text, parsed.status));
    };
    if (minFits)
        takes("min", element.min, *keys.minNode);
    if (maxFits)
        takes("max", element.max, *keys.maxNode);
}

}  // namespace

bool CheckLimitsAndWritable(TableReader& reader, const toml::table& table, ElementConfig& element,
                            const LimitKeys& keys, std::vector<ConfigError>& errors)
{
    if (element.IsCounter()) {
        // The pair is read and summed by the bridge; neither half is set.
        if (keys.minNode || keys.maxNode || keys.stepNode)
            reader.Error(keys.First(),
                         "min, max and step are not for an energy counter; " + element.stem + " is only read");
        if (element.writable) {
            reader.Error(*table.get("writable"), element.stem + " is an energy counter: it can only be read");
            return false;
        }
        return true;
    }
    bool componentKnown = true;
    const ElsterEntry& entry = ElsterTable[element.row];
    const std::string name = entry.name;
    double lowest = 0, highest = 0, resolution = 1;
    const bool numeric = NumericRange(entry.type, lowest, highest, resolution);
    if (keys.Any() && !numeric)
        reader.Error(keys.First(), "min, max and step are for numbers; " + name + " is not a number");
    if (numeric)
        CheckNumberLimits(reader, element, entry, keys, lowest, highest, resolution);
    if (element.writable) {
        const toml::node* writableNode = table.get("writable");
        if (entry.type == et_err_nr) {
            reader.Error(*writableNode, name + " is an error number: it can only be read");
            componentKnown = false;
        } else if (!numeric && !IsOnOff(entry.type) && entry.type != et_mode) {
            reader.Error(*writableNode,
                         "writable is for numbers, on/off and operating modes; " + name + " is none of them");
            componentKnown = false;
        } else if (numeric && !(keys.hasMin && keys.hasMax && keys.hasStep)) {
            errors.push_back({LineOf(*writableNode), "a writable number needs min, max and step"});
        }
    }
    element.hasLimits = keys.hasMin && keys.hasMax && keys.hasStep;
    return componentKnown;
}

std::string NumberText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

bool GridUnits(double value, long scale, long long& units)
{
    if (!std::isfinite(value) || std::fabs(value) > 1e12)
        return false;
    units = std::llround(value * static_cast<double>(scale));
    return static_cast<double>(units) / static_cast<double>(scale) == value;
}

bool NumericRange(uint8_t type, double& lowest, double& highest, double& resolution)
{
    // 0x8000 is "not available" for every type, so the signed types stop one
    // short of their most negative value.
    switch (type) {
        case et_dec_val:
            lowest = -3276.7, highest = 3276.7, resolution = 0.1;
            return true;
        case et_cent_val:
            lowest = -327.67, highest = 327.67, resolution = 0.01;
            return true;
        case et_mil_val:
            lowest = -32.767, highest = 32.767, resolution = 0.001;
            return true;
        case et_byte:
            lowest = -128, highest = 127, resolution = 1;
            return true;
        case et_little_endian:
            lowest = 0, highest = 65535, resolution = 1;
            return true;
        case et_dev_nr:
            lowest = 1, highest = 128, resolution = 1;
            return true;
        case et_on_off:
        case et_on_off_high:
        case et_mode:
        case et_zeit:
        case et_datum:
        case et_time_domain:
        case et_err_nr:
        case et_version:
            return false;
        default:
            lowest = -32767, highest = 32767, resolution = 1;
            return true;
    }
}
