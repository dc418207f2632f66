#pragma once
// The heating circuit of the climate and water heater tests: its CAN id,
// the indices of the elements a climate and a water heater are built from,
// and the climate's topic.
#include <cstdint>
#include <string>

constexpr uint16_t circuit = 0x301;
constexpr uint16_t roomIndex = 0x0011;     // RAUMISTTEMP
constexpr uint16_t dayIndex = 0x0005;      // RAUMSOLLTEMP_I
constexpr uint16_t setbackIndex = 0x0008;  // RAUMSOLLTEMP_NACHT
constexpr uint16_t modeIndex = 0x0112;     // PROGRAMMSCHALTER

const std::string climateTopic = "thermgate/t/301/climate";
