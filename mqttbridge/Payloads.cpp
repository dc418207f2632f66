#include "mqttbridge/Payloads.h"

#include "dictionary/ElsterTable.h"
#include "can/SafeText.h"
#include "values/ValueParse.h"

#include <cstdio>

namespace {

// The number a numeric type's value stands for, as its text shows it.
double NumericValue(uint8_t type, uint16_t raw)
{
    const int16_t value = static_cast<int16_t>(raw);
    switch (type) {
        case et_dec_val:
            return value / 10.0;
        case et_cent_val:
            return value / 100.0;
        case et_mil_val:
            return value / 1000.0;
        case et_byte:
            return static_cast<int8_t>(raw & 0xFF);
        case et_little_endian:
            return (raw & 0xFF) * 256 + (raw >> 8);
        case et_dev_nr:
            return raw + 1;
        default:
            return value;
    }
}

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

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
    if (!element.writable) {
        check.error = "not writable";
        return check;
    }
    ParsedValue parsed = ParseValue(type, payload);
    double lowest = 0, highest = 0, resolution = 0;
    const bool numeric = NumericRange(type, lowest, highest, resolution);
    // Home Assistant sends whole numbers of a number entity as "45.0".
    if (!parsed.Ok() && numeric && resolution >= 1 && payload.size() > 2 &&
        payload.compare(payload.size() - 2, 2, ".0") == 0)
        parsed = ParseValue(type, payload.substr(0, payload.size() - 2));
    if (!parsed.Ok()) {
        check.error = ParseErrorMessage(type, payload, parsed.status);
        return check;
    }
    if (numeric && element.hasLimits) {
        const double value = NumericValue(type, parsed.value);
        if (value < element.min - 1e-9 || value > element.max + 1e-9) {
            check.error = "out of range: " + NumberText(element.min) + " to " + NumberText(element.max);
            return check;
        }
    }
    check.ok = true;
    check.raw = parsed.value;
    return check;
}

std::string ResultPayload(bool ok, const std::string& valueOrError)
{
    nlohmann::ordered_json result;
    result["ok"] = ok;
    result[ok ? "value" : "error"] = SafeText(valueOrError);
    return JsonText(result);
}

std::string JsonText(const nlohmann::ordered_json& object)
{
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
