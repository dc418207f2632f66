#pragma once
// Fixed texts shown for operating modes and error numbers.
#include <cstdint>

struct ValueText {
    uint16_t code;
    const char* text;
};

// Operating modes; row n has code n * 256 and is found by the high byte n.
constexpr int ModeTextCount = 6;
extern const ValueText ModeTexts[ModeTextCount];

// Error numbers, searched from the first row; the first equal code wins.
constexpr int ErrorTextCount = 24;
extern const ValueText ErrorTexts[ErrorTextCount];
