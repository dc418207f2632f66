#pragma once
// Scan-table rows as a file or the built-in table lists them, and the bucket
// index entry.
//
// A scan table lists, for each (CAN id, element index) of an installation, the
// 16-bit value the controller answered. The rows of one controller stand next
// to each other; the bucket index records where each controller's run starts.
#include <cstdint>

struct scan_data {
    uint16_t canId;  // controller that holds the element
    uint16_t index;  // element index
    uint16_t value;  // the value as the controller answered it
};

// One bucket of the index: the run of rows of one addressable controller.
struct scan_bucket {
    int32_t first;  // position of the bucket's first row in the table, -1 when empty
    int32_t count;  // number of rows in the bucket
};

constexpr int ScanBucketCount = 256;
constexpr int32_t ScanDataTableRows = 13144;

// The built-in table, grouped by CAN id and sorted by element index in each
// group. Constant data: a table in use is a writable copy of it (see
// ScanTable::BuiltIn), so simulated writes never touch these rows.
extern const scan_data scan_data_table[ScanDataTableRows];
