#pragma once
// A temperature set on a card that has no step (a water heater), or one an
// automation computed: rounded to the element's grid of steps counted from
// its min (halves away from zero) instead of refused. Only a value outside
// min and max, or no number at all, is refused.
#include <string>

#include "mqttbridge/BridgeConfig.h"
#include "mqttbridge/Payloads.h"

struct RoundedSet {
    SetCheck check;        // of the rounded value against the element
    std::string text;      // the rounded value as the element shows it ("21.5")
    bool rounded = false;  // it differs from what was asked
};

// The element must be a writable number with limits (see ControllerTables).
RoundedSet RoundToGrid(const ElementConfig& element, const std::string& payload);
