#pragma once
// The elements that `thermgate-mqtt --init` looks for on every controller
// that answers: the values most installations have and most users want in
// Home Assistant (temperatures, set points, the operating mode, the error
// number, the energy counters and a few states), each with an English name.
// Whatever a controller answers with a value goes into the configuration
// written; the rest is left out.
#include <cstddef>

enum class ElementKind {
    temperature,  // read-only, in °C: a sensor or a target the controller works out
    setPoint,     // a temperature the user sets: writable, with min, max and step
    mode,         // the operating mode: writable
    energy,       // a counter pair <stem>_KWH and <stem>_MWH, named by its stem
    dayEnergy,    // a day counter pair <stem>_WH and <stem>_KWH, named by its stem
    state,        // on/off, status words, error numbers: read-only
};

struct WellKnownElement {
    const char* element;  // table name; an energy or day counter: the stem of its pair
    const char* name;     // English, for Home Assistant: the dictionary's name
    ElementKind kind;
    // A set point: the limits offered for writing, on the grid of the
    // element's type (max is min plus whole steps).
    double min;
    double max;
    double step;
};

extern const WellKnownElement WellKnownElements[];
extern const size_t WellKnownElementCount;

// How often an element of the kind is read: temperatures every minute, set
// points and modes every five, energy (today's too) and states every
// quarter of an hour.
int KindIntervalSeconds(ElementKind kind);
