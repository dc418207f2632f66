#pragma once
// Scan-table rows and the process-wide current table with its bucket index.
//
// A scan table lists, for each (CAN id, element index) of an installation, the
// 16-bit value the controller answered. The rows of one controller stand next
// to each other; the bucket index records where each controller's run starts.
#include <atomic>
#include <cstdint>

struct scan_data {
    uint16_t canId;  // controller that holds the element
    uint16_t index;  // element index
    uint16_t value;  // the value as the controller answered it
};

// One bucket of the index: the run of rows of one addressable controller.
struct scan_bucket {
    int32_t first;  // position of the bucket's first row in scanRows, -1 when empty
    int32_t count;  // number of rows in the bucket
};

constexpr int ScanBucketCount = 256;
constexpr int32_t ScanDataTableRows = 13144;

// The built-in table, grouped by CAN id and sorted by element index in each
// group. Constant data: the table in use is a writable copy of it (see
// UseBuiltInScanTable), so simulated writes never touch these rows.
extern const scan_data scan_data_table[ScanDataTableRows];

// The current table: the copy of the built-in table, a table loaded from a
// file, or none (null). Written only before serving starts; afterwards only
// row values change, by simulated writes on the one serving thread.
extern scan_data* scanRows;
extern int32_t scanRowCount;
extern scan_bucket scanBuckets[ScanBucketCount];
// The bucket index is built; while false the simulated device gives no answers.
extern std::atomic<bool> scanReady;
