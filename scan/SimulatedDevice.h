#pragma once
// The simulated controllers: answer interface telegrams from the scan table.
#include <cstdint>

#include "can/ComfortTelegram.h"

// Answers a read with the table value (0x8000 when the controller has no such
// element) and a write with the positive reply after storing the value, or the
// negative reply when the element has no usable row. False means no answer:
// no table, bad checksum, a controller without rows, an invalid request or the
// identification query; the answer is then left as it was.
bool SimulateRequest(const ComfortTelegram& request, ComfortTelegram& answer);

// Reads one element of the simulated device as the PC (0x680) would.
bool SimulatedRead(uint16_t id, uint16_t index, uint16_t& value);

// Walks IdentificationProbes: the first software number (0x0199) with its
// version (0x019A) that the table holds sets identificationValue. Returns the
// new value, or 0 when none was found (identificationValue then stays).
uint16_t ProbeSimulatedIdentification();
