#pragma once
// The payloads of the bridge's commands: how long one may be, what a set's
// payload means for its element, and the result object a command gets.
//
// Nothing here talks to a server or a broker, so that the checks run the
// same in the bridge, its tests and its fuzz targets.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mqttbridge/BridgeConfig.h"

// Longer set and get payloads are refused as they arrive: no value text
// comes near, and a queue of them would hold whatever a publisher sends.
constexpr size_t maxPayloadBytes = 256;

// The refusal of a payload longer than maxPayloadBytes; empty when it fits.
std::string PayloadSizeError(size_t bytes);

// The number a numeric type's value stands for, as its text shows it.
double NumericValue(uint8_t type, uint16_t raw);

// A set's payload checked against its element before anything is sent:
// writable, the type's form, the configured limits. A value within the
// limits but off the steps is rounded to the nearest step counted from min
// (halves away from zero), not refused: Home Assistant does not check a
// number's step, and an automation's 21.3 means about 21.5.
struct SetCheck {
    bool ok = false;
    bool rounded = false;  // ok: raw is the payload's value rounded to the steps
    uint16_t raw = 0;      // ok: the value to write
    std::string error;     // otherwise: why not (it may quote the payload as it came)
    // The kind of the refusal, whatever the payload: "not writable", "no
    // value" (not of the type's form), "out of range" (beyond min or max).
    const char* kind = "";
};
SetCheck CheckSetPayload(const ElementConfig& element, const std::string& payload);

// {"ok":true,"value":...} or {"ok":false,"error":...}, with "note" when one
// is given ({"ok":true,"value":"21.5","note":"rounded to 21.5"}); the texts
// are made safe first, so the result is always valid UTF-8.
std::string ResultPayload(bool ok, const std::string& valueOrError, const std::string& note = "");

// The JSON text of an object; bytes that are not UTF-8 become U+FFFD instead
// of throwing (every outside text should have been made safe before).
std::string JsonText(const nlohmann::ordered_json& object);
