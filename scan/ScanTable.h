#pragma once
// The scan table in use: loading it from a text file, going back to the
// built-in table, and the bucket index over it.
//
// Scan-table file: the first line is a heading and never read. Every later
// line holding a '{' is an entry: CAN id, element index and value, each
// preceded by any spaces and commas, written as 0x-hex, $-hex or decimal.
// Anything after the third number is ignored; bad lines are skipped.
//   { 0x180, 0x0001, 0x0045},   gives the row (0x180, 0x0001, 0x0045)
#include <cstdint>

#include "can/KCanFrame.h"
#include "scan/ScanData.h"

// Files larger than this are refused: no installation comes near it, and it
// keeps every row count within 32 bits.
constexpr long ScanFileMaxSize = 1L << 30;

// Replaces the current table by the rows of the file. On any failure (missing,
// empty, unreadable, not a regular file, too large) the result is false and
// the simulated device is left without a table.
bool LoadScanTable(const char* path);

// Reads one entry line into frame: canId, element index (extended form) and
// value, length 7. False for a line that is not a valid entry.
bool ParseScanEntry(const char* text, KCanFrame& frame);

// Rebuilds the bucket index over the current table, marks it ready and probes
// the identification value from it. Always true.
bool BuildScanIndex();

// Bucket number 0..255: CAN id bits 10-7 in the high nibble, bits 3-0 in the low.
int ScanBucket(uint16_t id);

// Frees a loaded table, makes a fresh copy of the built-in table current
// (undoing simulated writes) and builds the index over it.
bool UseBuiltInScanTable();
