#include "mqttbridge/Payloads.h"

#include "dictionary/ElsterTable.h"
#include "can/SafeText.h"
#include "values/ValueParse.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace {

// The value of a numeric type in whole units of its resolution: tenths of
// et_dec_val, 1 of et_default. With the limits in the same units the grid of
// the steps is checked exactly.
long long NumericUnits(uint8_t type, uint16_t raw)
{
    switch (type) {
        case et_byte:
            return static_cast<int8_t>(raw & 0xFF);
        case et_little_endian:
            return (raw & 0xFF) * 256 + (raw >> 8);
        case et_dev_nr:
            return raw + 1;
        default:
            return static_cast<int16_t>(raw);
    }
}

// The step of units nearest to units on the grid min + k * step within max:
// halves go away from zero. units lies within min and max.
long long NearestStep(long long units, long long minUnits, long long maxUnits, long long stepUnits)
{
    const long long below = minUnits + (units - minUnits) / stepUnits * stepUnits;
    const long long above = below + stepUnits;
    const long long toBelow = units - below;
    const long long toAbove = above - units;
    long long nearest = below;
    if (toAbove < toBelow)
        nearest = above;
    else if (toAbove == toBelow)
        nearest = std::llabs(above) >= std::llabs(below) ? above : below;
    // A max that is min plus whole steps is never passed; the configuration
    // sees to that, but the limits are not this function's to trust.
    return nearest > maxUnits ? below : nearest;
}

// The type's raw value of a number of units, through the text the type
// reads, so that every type's own encoding is kept.
bool RawOfUnits(uint8_t type, long long units, long scale, uint16_t& raw)
{
    int decimals = 0;
    for (long rest = scale; rest > 1; rest /= 10)
        ++decimals;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(units) / static_cast<double>(scale));
    const ParsedValue parsed = ParseValue(type, text);
    if (!parsed.Ok())
        return false;
    raw = parsed.value;
    return true;
}

}  // namespace

// The number a numeric type's value stands for, as its text shows it.
double NumericValue(uint8_t type, uint16_t raw)
{
    double lowest = 0, highest = 0, resolution = 1;
    NumericRange(type, lowest, highest, resolution);
    return static_cast<double>(NumericUnits(type, raw)) / static_cast<double>(std::lround(1 / resolution));
}

std::string PayloadSizeError(size_t bytes)
{
    if (bytes <= maxPayloadBytes)
        return "";
    return "payload of " + std::to_string(bytes) + " bytes refused: at most " + std::to_string(maxPayloadBytes);
}

SetCheck CheckSetPayload(const ElementConfig& element, const std::string& payload)
{
    SetCheck check;
    const uint8_t type = ElsterTable[element.row].type;
    // A counter is the sum of two elements: there is nothing to set.
    if (!element.writable || element.IsCounter()) {
        check.error = "not writable";
        check.kind = "not writable";
        return check;
    }
    ParsedValue parsed = ParseValue(type, payload);
    double lowest = 0, highest = 0, resolution = 0;
    const bool numeric = NumericRange(type, lowest, highest, resolution);
    // Home Assistant sends whole numbers of a number entity as "45.0".
    if (!parsed.Ok() && numeric && resolution >= 1 && payload.size() > 2 &&
        payload.compare(payload.size() - 2, 2, ".0") == 0)
        parsed = ParseValue(type, payload.substr(0, payload.size() - 2));
    if (!numeric || !element.hasLimits) {
        if (!parsed.Ok()) {
            check.error = ParseErrorMessage(type, payload, parsed.status);
            check.kind = "no value";
            return check;
        }
        check.ok = true;
        check.raw = parsed.value;
        return check;
    }

    // What Home Assistant offers is the configured range and step, so a
    // refusal names those, not the type's wider form.
    const std::string range = "out of range: " + NumberText(element.min) + " to " + NumberText(element.max) +
                              " in steps of " + NumberText(element.step);
    if (!parsed.Ok()) {
        check.error = "\"" + payload + "\" is no value for " + ElsterTable[element.row].name + ": " + range;
        check.kind = "no value";
        return check;
    }
    // The configuration has put the limits on the type's grid (see
    // GridUnits); a limit that is not refuses every value.
    const long scale = std::lround(1 / resolution);
    long long minUnits = 0, maxUnits = 0, stepUnits = 0;
    const long long units = NumericUnits(type, parsed.value);
    if (!GridUnits(element.min, scale, minUnits) || !GridUnits(element.max, scale, maxUnits) ||
        !GridUnits(element.step, scale, stepUnits) || stepUnits < 1 || units < minUnits || units > maxUnits) {
        check.error = range;
        check.kind = "out of range";
        return check;
    }
    check.raw = parsed.value;
    if ((units - minUnits) % stepUnits != 0) {
        if (!RawOfUnits(type, NearestStep(units, minUnits, maxUnits, stepUnits), scale, check.raw)) {
            check.error = range;
            check.kind = "out of range";
            return check;
        }
        check.rounded = true;
    }
    check.ok = true;
    return check;
}

std::string ResultPayload(bool ok, const std::string& valueOrError, const std::string& note)
{
    nlohmann::ordered_json result;
    result["ok"] = ok;
    result[ok ? "value" : "error"] = SafeText(valueOrError);
    if (!note.empty())
        result["note"] = SafeText(note);
    return JsonText(result);
}

std::string JsonText(const nlohmann::ordered_json& object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
