#pragma once
// Whether an Elster frame carries an element's whole value, and which: the
// one rule every reader of a frame's value goes by (the request engine's
// answers, the monitor's decoder, the simulation's traffic and whatever
// keeps or publishes values).
//
// The form decides how long the frame must be (byte 2 0xFA: the extended
// form; see CanFrame.h for the layout):
//
//   62 01 FA 00 0C 00 32   extended form, 7 bytes: index 0x000C, value 0x0032
//   62 01 0C 00 32         short form, 5 bytes: index 0x0C, value 0x0032
//   62 01 FA 00 0C         extended form cut after the index: truncated,
//                          the index is known, the value is not
//   62 01 FA 00            extended form cut inside the index: truncated
//   62 01                  no element byte: noElement
//
// A short-form frame may be longer than 5 bytes (its value is in bytes 3-4
// all the same); an extended-form frame must be 7. No Elster frame is longer
// than 7 bytes, so an 8-byte frame is noElement, whatever it holds.
#include <cstdint>
#include <string>

#include "can/CanFrame.h"

enum class ValueCarriage : uint8_t {
    whole,      // index and value are both there
    truncated,  // the form is known, but the frame ends before its value
    noElement,  // no Elster element at all: under 3 bytes or over 7
};

struct FrameValue {
    ValueCarriage carriage = ValueCarriage::noElement;
    bool extendedForm = false;  // byte 2 is 0xFA (truncated and whole)
    bool hasIndex = false;      // index holds: whole, or truncated after the index
    uint16_t index = 0;
    uint16_t value = 0;    // holds only when whole
    int length = 0;        // the frame's length as it came
    int lengthNeeded = 0;  // what the form needs: 5 or 7 (truncated and whole)

    bool Whole() const { return carriage == ValueCarriage::whole; }
};

FrameValue ReadFrameValue(const CanFrame& frame);

// Why a frame carries no whole value, for a trace line: "5 bytes, the
// extended form needs 7"; "" for a whole one.
std::string FrameValueFault(const FrameValue& found);
