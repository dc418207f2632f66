#pragma once
// Text forms of element values, and of the element that a CAN frame carries.
#include <cstdint>

struct CanFrame;

// Smallest buffers the two operations need, terminator included:
// the longest value text is "not used time domain", the longest element text
// a 44-character name, " = " and that value text.
constexpr int ValueTextSize = 21;
constexpr int ElementTextSize = 68;

// Writes the text of `value` shown as value type `type` (an ElsterType code;
// unknown codes show as et_default). 0x8000 is "not available" for every type.
void FormatValue(char* out, uint8_t type, uint16_t value);

// Writes "NAME = value text" for the element of an Elster frame of length 7.
// On failure (other length, no element index or value, unknown element) the
// text is "?" and the result false.
bool FormatElement(const CanFrame& frame, char* out);
