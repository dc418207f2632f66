#pragma once
// A scan table in use: its rows, the bucket index over them and the
// identification value they make; loaded from a text file or copied from the
// built-in table. The file's text, and the reader of its lines that the
// load uses, are in ScanFileFormat.h.
//
// Holders keep a table through a shared_ptr: a new table (another file, or a
// fresh built-in copy) is a new object, so the rows a holder still uses stay
// valid until it lets go. Row positions, ids and indices never change after a
// table is built; only values change, by simulated writes, which may come from
// several threads at once and are seen by all of them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "can/CanFrame.h"
#include "platform/Status.h"
#include "scan/ScanData.h"
#include "scan/ScanFileFormat.h"

// Files larger than this are refused: no installation comes near it, and it
// keeps every row count within 32 bits.
constexpr long ScanFileMaxSize = 1L << 30;

struct ScanRow {
    uint16_t canId;
    uint16_t index;
    std::atomic<uint16_t> value;  // read and written by concurrent simulated requests
};

class ScanTable {
public:
    // A load reads the file in pieces of this size and holds only the piece,
    // the line carried over from the previous one and the rows in memory.
    static constexpr size_t ReadPieceSize = size_t{1} << 20;

    // A fresh writable copy of the built-in table; null only when memory runs out.
    static std::shared_ptr<ScanTable> BuiltIn();
    // The rows of a scan-table file, in file order, read in pieces of
    // pieceSize bytes (at least 1), into table (null on any failure). The
    // failure says why in words a user can act on: ioError with the system's
    // own text for a failed look, open or read ("No such file or directory",
    // "Permission denied") or for memory running out; invalid with what is
    // wrong with the file (not a regular file, empty, too large) or the
    // system's text for no path or a directory.
    static Status Load(const char* path, std::shared_ptr<ScanTable>& table, size_t pieceSize = ReadPieceSize);

    int32_t RowCount() const { return rowCount; }
    const ScanRow& Row(int32_t position) const { return RowAt(position); }
    const scan_bucket& Bucket(int bucket) const { return buckets[bucket]; }

    // The row answered for (id, index): the first row of the id's bucket with
    // that index; ids sharing a bucket are not told apart. Null when none.
    const ScanRow* Find(uint16_t id, uint16_t index) const;
    // The value of the row for (id, index), value_not_available when none.
    uint16_t Read(uint16_t id, uint16_t index) const;
    // Stores value in the row for (id, index). False, changing nothing, when
    // there is no row or it holds value_not_available.
    bool Write(uint16_t id, uint16_t index, uint16_t value);

    // What the identification probe found when the table was built, 0 when
    // the table holds no software number with its version.
    uint16_t Identification() const { return identification; }

    ScanTable(const ScanTable&) = delete;
    ScanTable& operator=(const ScanTable&) = delete;

    // Rows live in blocks of this many, the last one cut to the rows it
    // holds: a load fills them as it reads, and no full block is ever copied.
    static constexpr int BlockShift = 16;
    static constexpr int32_t BlockRows = int32_t{1} << BlockShift;
    using RowBlocks = std::vector<std::unique_ptr<ScanRow[]>>;

private:
    ScanTable(RowBlocks tableBlocks, int32_t count);
    static std::shared_ptr<ScanTable> Build(RowBlocks tableBlocks, int32_t count);

    // Position of the row Find gives, -1 when none.
    int32_t FindPosition(uint16_t id, uint16_t index) const;
    ScanRow& RowAt(int32_t position) const
    {
        return blocks[static_cast<uint32_t>(position) >> BlockShift][position & (BlockRows - 1)];
    }

    RowBlocks blocks;
    int32_t rowCount;
    scan_bucket buckets[ScanBucketCount];
    uint16_t identification = 0;
};

// Bucket number 0..255: CAN id bits 10-7 in the high nibble, bits 3-0 in the low.
int ScanBucket(uint16_t id);

// The identification a program serves with this table: the table's own or,
// for a table without software number and version, the built-in table's.
uint16_t ServedIdentification(const ScanTable& table);
