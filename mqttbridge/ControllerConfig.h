#pragma once
// A [[controller]] table of the bridge's configuration: the name of a
// controller's device in Home Assistant, and the entities made of several of
// its elements (a climate, a water heater), which are made only where the
// table asks for them.
//
//   [[controller]]
//   id = 0x301
//   name = "Heat pump"
//   climate = true
#include <cstdint>
#include <string>
#include <vector>

struct ControllerConfig {
    int line = 0;  // where the table starts
    uint16_t id = 0;
    std::string name;          // empty: "thermgate <gateway> <controller>"
    std::string manufacturer;  // empty: none
    std::string model;         // empty: "controller 0x<controller>"
    bool climate = false;
    bool waterHeater = false;
};

// The table of that controller; nullptr when the file has none.
const ControllerConfig* FindControllerConfig(const std::vector<ControllerConfig>& controllers, uint16_t id);

// The elements a climate is made of, by their table names (RAUMISTTEMP
// optional: without it, or where it reads "not available", the current
// temperature is unknown), and those of a water heater (WW_ECO optional:
// the eco mode).
extern const char* const climateElements[3];
extern const char* const climateRoomElement;
extern const char* const waterHeaterElements[2];
extern const char* const waterHeaterEcoElement;
