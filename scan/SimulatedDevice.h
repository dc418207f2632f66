#pragma once
// The simulated controllers: answer interface telegrams from a scan table.
// Several threads may serve requests on one table at once; each sees the
// values the others' writes stored.
#include <cstdint>

#include "can/ComfortTelegram.h"
#include "scan/ScanTable.h"

// Answers a read with the table value (0x8000 when the controller has no such
// element) and a write with the positive reply after storing the value, or the
// negative reply when the element has no usable row. False means no answer:
// bad checksum, a controller without rows, an invalid request or the
// identification query; the answer is then left as it was.
bool SimulateRequest(ScanTable& table, const ComfortTelegram& request, ComfortTelegram& answer);

// Reads one element of the simulated device as the PC (0x680) would.
bool SimulatedRead(ScanTable& table, uint16_t id, uint16_t index, uint16_t& value);

// The identification walk over the table: the first software number
// (0x0199) with its version (0x019A) that the table holds makes the
// identification. 0 when none was found.
uint16_t ProbeSimulatedIdentification(ScanTable& table);
