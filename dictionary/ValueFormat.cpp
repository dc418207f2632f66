#include "dictionary/ValueFormat.h"

#include "can/CanFrame.h"
#include "can/FrameValue.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueTexts.h"

#include <cstdio>
#include <cstring>

namespace {

void CopyText(char* out, const char* text)
{
    std::strcpy(out, text);
}

// signed value / scale with exactly `decimals` decimals, computed on integers
// so that the text is exact (251 at scale 10 is "25.1", -5 is "-0.5").
void FormatScaled(char* out, int16_t value, int scale, int decimals)
{
    const int magnitude = value < 0 ? -static_cast<int>(value) : value;
    std::snprintf(out, ValueTextSize, "%s%d.%0*d", value < 0 ? "-" : "", magnitude / scale, decimals,
                  magnitude % scale);
}

const char* ErrorText(uint16_t value)
{
    for (const ValueText& row : ErrorTexts) {
        if (row.code == value)
            return row.text;
    }
    return nullptr;
}

// A span of the day in quarter hours, start in the high byte and end in
// the low one; bit 7 of either marks the span unused.
void FormatTimeDomain(char* out, uint16_t value)
{
    const int high = value >> 8;
    const int low = value & 0xFF;
    if (value & 0x8080) {
        CopyText(out, "not used time domain");
    } else {
        std::snprintf(out, ValueTextSize, "%2.2d:%2.2d-%2.2d:%2.2d", high / 4, (high % 4) * 15, low / 4,
                      (low % 4) * 15);
    }
}

// Device numbers are shown from 1; 0x80 and above stands for none.
void FormatDeviceNumber(char* out, uint16_t value)
{
    if (value < 0x80) {
        std::snprintf(out, ValueTextSize, "%d", value + 1);
    } else {
        CopyText(out, "--");
    }
}

// An error code by its text, else by its number.
void FormatErrorNumber(char* out, uint16_t value)
{
    if (const char* text = ErrorText(value)) {
        CopyText(out, text);
    } else {
        std::snprintf(out, ValueTextSize, "ERR %d", static_cast<int>(value));
    }
}

}  // namespace

void FormatValue(char* out, uint8_t type, uint16_t value)
{
    if (value == value_not_available) {
        CopyText(out, "not available");
        return;
    }
    const int high = value >> 8;
    const int low = value & 0xFF;
    const int16_t signedValue = static_cast<int16_t>(value);
    switch (type) {
        case et_dec_val:
            FormatScaled(out, signedValue, 10, 1);
            break;
        case et_cent_val:
            FormatScaled(out, signedValue, 100, 2);
            break;
        case et_mil_val:
            FormatScaled(out, signedValue, 1000, 3);
            break;
        case et_byte:
            std::snprintf(out, ValueTextSize, "%d", static_cast<int8_t>(low));
            break;
        case et_on_off:
            CopyText(out, value == 1 ? "on" : value == 0 ? "off" : "?");
            break;
        case et_on_off_high:
            CopyText(out, value == 0x0100 ? "on" : value == 0 ? "off" : "?");
            break;
        case et_little_endian:
            std::snprintf(out, ValueTextSize, "%d", low * 256 + high);
            break;
        case et_mode:
            CopyText(out, low == 0 && high < ModeTextCount ? ModeTexts[high].text : "?");
            break;
        case et_zeit:
            std::snprintf(out, ValueTextSize, "%2.2d:%2.2d", low, high);
            break;
        case et_datum:
            std::snprintf(out, ValueTextSize, "%2.2d.%2.2d.", high, low);
            break;
        case et_time_domain:
            FormatTimeDomain(out, value);
            break;
        case et_dev_nr:
            FormatDeviceNumber(out, value);
            break;
        case et_err_nr:
            FormatErrorNumber(out, value);
            break;
        case et_version:
            std::snprintf(out, ValueTextSize, "%d-%2.2d", high, low);
            break;
        default:  // et_default, et_double_val, et_triple_val and unknown codes
            std::snprintf(out, ValueTextSize, "%d", signedValue);
            break;
    }
}

bool FormatElement(const CanFrame& frame, char* out)
{
    CopyText(out, "?");
    const FrameValue found = ReadFrameValue(frame);
    if (frame.length != 7 || !found.Whole())
        return false;
    const int row = ElementRow(found.index);
    if (row < 0)
        return false;
    char valueText[64];
    FormatValue(valueText, ElsterTable[row].type, found.value);
    std::snprintf(out, ElementTextSize, "%s = %s", ElsterTable[row].name, valueText);
    return true;
}
