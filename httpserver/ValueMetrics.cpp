#include "httpserver/ValueMetrics.h"

#include <algorithm>
#include <cstdio>

#include "can/CanFrame.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"

namespace {

bool IsNumberType(uint8_t type)
{
    switch (type) {
        case et_mode:
        case et_zeit:
        case et_datum:
        case et_time_domain:
        case et_dev_nr:
        case et_err_nr:
        case et_version:
            return false;
        default:  // the scaled and plain numbers, and codes shown as et_default
            return true;
    }
}

}  // namespace

bool ElementNumber(uint16_t index, uint16_t value, std::string& number)
{
    const int row = ElementRow(index);
    if (row < 0 || value == value_not_available)
        return false;
    const uint8_t type = ElsterTable[row].type;
    if (!IsNumberType(type))
        return false;
    if (type == et_on_off || type == et_on_off_high) {
        const uint16_t on = type == et_on_off ? 1 : 0x0100;
        if (value != on && value != 0)
            return false;
        number = value == on ? "1" : "0";
        return true;
    }
    // The value text of these types is a decimal number already, exact to
    // its last digit ("25.1", "-0.5", "230").
    char text[ValueTextSize];
    FormatValue(text, type, value);
    number = text;
    return true;
}

std::string ElementValueMetrics(const std::vector<ValueCache::Value>& values)
{
    std::string out =
        "# HELP thermgate_element_value The last value the bus carried for the element, in the element's own unit.\n"
        "# TYPE thermgate_element_value gauge\n";
    std::vector<const ValueCache::Value*> sorted;
    sorted.reserve(values.size());
    for (const ValueCache::Value& value : values)
        sorted.push_back(&value);
    std::sort(sorted.begin(), sorted.end(), [](const ValueCache::Value* a, const ValueCache::Value* b) {
        return a->controller != b->controller ? a->controller < b->controller : a->index < b->index;
    });
    std::string number;
    for (const ValueCache::Value* value : sorted) {
        if (!ElementNumber(value->index, value->value, number))
            continue;
        // Ids and table names need no escaping: hex digits, letters,
        // digits and underscores.
        char controller[8];
        std::snprintf(controller, sizeof controller, "0x%03x", value->controller);
        out += "thermgate_element_value{controller=\"";
        out += controller;
        out += "\",element=\"";
        out += ElsterTable[ElementRow(value->index)].name;
        out += "\"} " + number + "\n";
    }
    return out;
}
