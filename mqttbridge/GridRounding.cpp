#include "mqttbridge/GridRounding.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dictionary/ElsterTable.h"

RoundedSet RoundToGrid(const ElementConfig& element, const std::string& payload)
{
    RoundedSet set;
    const uint8_t type = ElsterTable[element.row].type;
    double lowest = 0, highest = 0, resolution = 1;
    char* end = nullptr;
    errno = 0;
    const double asked = payload.empty() ? NAN : std::strtod(payload.c_str(), &end);
    if (!NumericRange(type, lowest, highest, resolution) || !element.hasLimits || !std::isfinite(asked) ||
        asked < lowest || asked > highest || errno != 0 || end == payload.c_str() || *end != '\0') {
        // Not a number: the element's own refusal says what it takes.
        set.check = CheckSetPayload(element, payload);
        if (set.check.ok)
            set.text = payload;
        return set;
    }
    const long scale = std::lround(1 / resolution);
    long long minUnits = 0, stepUnits = 1;
    GridUnits(element.min, scale, minUnits);
    if (!GridUnits(element.step, scale, stepUnits) || stepUnits < 1)
        stepUnits = 1;
    // std::round takes halves away from zero, counted from min.
    const double steps = std::round((asked * static_cast<double>(scale) - static_cast<double>(minUnits)) /
                                    static_cast<double>(stepUnits));
    const double units = static_cast<double>(minUnits) + steps * static_cast<double>(stepUnits);
    int decimals = 0;
    for (long s = scale; s > 1; s /= 10)
        ++decimals;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, units / static_cast<double>(scale));
    set.text = text;
    set.rounded = std::fabs(units - asked * static_cast<double>(scale)) > 1e-6;
    set.check = CheckSetPayload(element, set.text);
    return set;
}
