#include "scan/ScanTable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "scan/ScanFileFormat.h"
#include "scan/SimulatedDevice.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Zero characters the loader's buffer holds after the end of the text, so
// that SkipToLineEnd may look at eight characters at once.
constexpr size_t TextPadding = 8;

// Advances to the next CR or LF, or to end, which holds a zero followed by
// TextPadding - 1 more. Most characters are above CR: eight of them are
// passed at a time while none is CR or below.
const char* SkipToLineEnd(const char* p, const char* end)
{
    for (;;) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        for (;;) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            // The lowest flagged byte is the first one below 0x0E.
            const uint64_t below = (word - 0x0E0E0E0E0E0E0E0EULL) & ~word & 0x8080808080808080ULL;
            if (below != 0) {
                p += __builtin_ctzll(below) / 8;
                break;
            }
            p += sizeof word;
        }
#else
        while (static_cast<unsigned char>(*p) > '\r')
            ++p;
#endif
        if (p == end || IsScanLineEnd(*p))
            return p;
        ++p;
    }
}

// The rows read so far, in the blocks the table keeps: all but the last hold
// ScanTable::BlockRows rows.
class RowCollector {
public:
    bool Append(uint16_t canId, uint16_t index, uint16_t value)
    {
        if (free == 0 && !MakeRoom())
            return false;
        next->canId = canId;
        next->index = index;
        next->value.store(value, std::memory_order_relaxed);
        ++next;
        --free;
        ++count;
        return true;
    }

    int32_t Count() const { return count; }

    // The blocks, the last one cut to the rows it holds. Empty when memory runs out.
    ScanTable::RowBlocks TakeBlocks()
    {
        if (free > 0 && !Resize(capacity - free))
            return {};
        return std::move(blocks);
    }

private:
    static constexpr int32_t FirstCapacity = 256;

    // A small table stays small: the first block starts short and doubles
    // until it has the full size; then full blocks follow.
    bool MakeRoom()
    {
        if (!blocks.empty() && capacity < ScanTable::BlockRows) {
            const int32_t doubled = 2 * capacity;
            return Resize(doubled < ScanTable::BlockRows ? doubled : ScanTable::BlockRows);
        }
        const int32_t size = blocks.empty() ? FirstCapacity : ScanTable::BlockRows;
        std::unique_ptr<ScanRow[]> block(new (std::nothrow) ScanRow[static_cast<size_t>(size)]);
        if (!block)
            return false;
        next = block.get();
        free = size;
        capacity = size;
        blocks.push_back(std::move(block));
        return true;
    }

    // Gives the last block room for exactly size rows, keeping its rows.
    bool Resize(int32_t size)
    {
        const int32_t used = capacity - free;
        std::unique_ptr<ScanRow[]> block(new (std::nothrow) ScanRow[static_cast<size_t>(size)]);
        if (!block)
            return false;
        const ScanRow* from = blocks.back().get();
        for (int32_t k = 0; k < used; ++k) {
            block[k].canId = from[k].canId;
            block[k].index = from[k].index;
            block[k].value.store(from[k].value.load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        next = block.get() + used;
        free = size - used;
        capacity = size;
        blocks.back() = std::move(block);
        return true;
    }

    ScanTable::RowBlocks blocks;
    ScanRow* next = nullptr;
    int32_t free = 0;      // rows left in the last block
    int32_t capacity = 0;  // rows the last block has room for
    int32_t count = 0;
};

// Room in buffer for a piece of pieceSize after the carried bytes, which are
// kept: it grows when one line outgrew it.
bool MakeRoom(std::unique_ptr<char[]>& buffer, size_t& capacity, size_t carried, size_t pieceSize)
{
    if (carried + pieceSize + 1 <= capacity)
        return true;
    const size_t grown = 2 * carried + pieceSize + 1;
    std::unique_ptr<char[]> larger(new (std::nothrow) char[grown + TextPadding]);
    if (!larger)
        return false;
    std::memcpy(larger.get(), buffer.get(), carried);
    buffer = std::move(larger);
    capacity = grown;
    return true;
}

// Reads the entry lines from text to end, where the zero is. skipping says
// that the line at text is only skipped to its end, and is passed on to the
// next piece. A line whose reading reaches end before the file ends (atEnd)
// is undecided: it is moved to the start of text, and carried is its length
// (else 0). False when memory for the rows runs out.
bool ReadLines(char* text, const char* end, bool atEnd, bool& skipping, size_t& carried, RowCollector& collector)
{
    const char* p = text;
    carried = 0;
    while (p < end) {
        if (skipping) {
            p = SkipToLineEnd(p, end);
            if (p == end)
                return true;
            skipping = false;
        }
        while (p < end && IsScanLineEnd(*p))
            ++p;
        if (p == end)
            return true;
        bool accepted = false;
        scan_data row{};
        const char* stop = ParseScanLine(p, row, accepted);
        if (stop == end && !atEnd) {
            carried = static_cast<size_t>(end - p);
            std::memmove(text, p, carried);
            return true;
        }
        if (accepted && !collector.Append(row.canId, row.index, row.value))
            return false;
        skipping = true;
        p = stop;
    }
    return true;
}

// Reads the entry lines of an open file of size bytes in one pass. The
// buffer holds the line carried over from the previous piece, then the new
// piece, then a zero. Every piece is pieceSize bytes (the last one what is
// left), so pieces meet at the file offsets k * pieceSize. A line whose
// reading reaches that zero before the file ends is undecided: it is carried
// over and read again with the next piece (the buffer grows when one line
// outgrows it). The heading line, and every line from where its entry was
// decided, is only skipped to its end.
bool ReadEntries(std::FILE* file, long size, size_t pieceSize, RowCollector& collector)
{
    // Room for the piece and an ordinary carried-over line, so that it rarely grows.
    size_t capacity = 2 * pieceSize + 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity + TextPadding]);
    if (!buffer)
        return false;

    long remaining = size;
    size_t carried = 0;
    bool skipping = true;  // the heading line first
    while (remaining > 0) {
        if (!MakeRoom(buffer, capacity, carried, pieceSize))
            return false;
        size_t wanted = pieceSize;
        if (static_cast<unsigned long>(remaining) < wanted)
            wanted = static_cast<size_t>(remaining);
        const size_t got = std::fread(buffer.get() + carried, 1, wanted, file);
        if (got == 0)
            return false;
        remaining -= static_cast<long>(got);
        char* const end = buffer.get() + carried + got;
        std::memset(end, 0, TextPadding);
        if (!ReadLines(buffer.get(), end, remaining == 0, skipping, carried, collector))
            return false;
    }
    return true;
}

// A failure told by the system's own text for error ("No such file or
// directory", "Permission denied").
Status SystemFailure(StatusCode code, int error)
{
    return Status::Failure(code, std::strerror(error), error);
}

// The size of the file at path, which must be a regular file (a directory
// opens and even seeks on Linux, and a fifo would block the open) with a
// size a table can be loaded from; the failure when it is not.
Status LoadableSize(const char* path, std::uintmax_t& fileSize)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error)
        return SystemFailure(StatusCode::ioError, error.value());
    if (std::filesystem::is_directory(status))
        return SystemFailure(StatusCode::invalid, EISDIR);
    if (!std::filesystem::is_regular_file(status))
        return Status::Failure(StatusCode::invalid, "not a regular file");
    fileSize = std::filesystem::file_size(path, error);
    if (error)
        return SystemFailure(StatusCode::ioError, error.value());
    if (fileSize == 0)
        return Status::Failure(StatusCode::invalid, "the file is empty");
    if (fileSize > static_cast<std::uintmax_t>(ScanFileMaxSize))
        return Status::Failure(StatusCode::invalid,
                               "the file is larger than " + std::to_string(ScanFileMaxSize) + " bytes");
    return Status::Ok();
}

// The rows of the file's entry lines; the failure when it could not be read
// to its end.
Status ReadRows(const char* path, std::uintmax_t fileSize, size_t pieceSize, RowCollector& collector)
{
    if (pieceSize == 0)
        pieceSize = 1;
    if (pieceSize > fileSize)
        pieceSize = static_cast<size_t>(fileSize);
    FileHandle file(std::fopen(path, "rb"));
    if (!file)
        return SystemFailure(StatusCode::ioError, errno);
    // The pieces go straight into the loader's buffer.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    errno = 0;
    if (!ReadEntries(file.get(), static_cast<long>(fileSize), pieceSize, collector)) {
        // A short read with no system error: the file shrank, or memory ran out.
        if (errno != 0)
            return SystemFailure(StatusCode::ioError, errno);
        return Status::Failure(StatusCode::ioError, "the file could not be read to its end");
    }
    return Status::Ok();
}

}  // namespace

int ScanBucket(uint16_t id)
{
    return ((id & 0x780) >> 3) | (id & 0x0F);
}

ScanTable::ScanTable(RowBlocks tableBlocks, int32_t count) : blocks(std::move(tableBlocks)), rowCount(count)
{
    for (scan_bucket& bucket : buckets) {
        bucket.first = -1;
        bucket.count = 0;
    }
    for (int32_t j = 0; j < rowCount; ++j) {
        scan_bucket& bucket = buckets[ScanBucket(RowAt(j).canId)];
        if (bucket.first == -1)
            bucket.first = j;
        ++bucket.count;
    }
}

std::shared_ptr<ScanTable> ScanTable::Build(RowBlocks tableBlocks, int32_t count)
{
    std::shared_ptr<ScanTable> table(new (std::nothrow) ScanTable(std::move(tableBlocks), count));
    if (table)
        table->identification = ProbeSimulatedIdentification(*table);
    return table;
}

std::shared_ptr<ScanTable> ScanTable::BuiltIn()
{
    RowCollector collector;
    for (const scan_data& row : scan_data_table) {
        if (!collector.Append(row.canId, row.index, row.value))
            return nullptr;
    }
    RowBlocks blocks = collector.TakeBlocks();
    if (blocks.empty())
        return nullptr;
    return Build(std::move(blocks), ScanDataTableRows);
}

Status ScanTable::Load(const char* path, std::shared_ptr<ScanTable>& table, size_t pieceSize)
{
    table.reset();
    if (path == nullptr)
        return SystemFailure(StatusCode::invalid, EINVAL);
    std::uintmax_t fileSize = 0;
    Status status = LoadableSize(path, fileSize);
    if (!status.IsOk())
        return status;
    RowCollector collector;
    status = ReadRows(path, fileSize, pieceSize, collector);
    if (!status.IsOk())
        return status;
    const int32_t count = collector.Count();
    RowBlocks blocks = collector.TakeBlocks();
    if (blocks.empty() && count > 0)
        return SystemFailure(StatusCode::ioError, ENOMEM);
    table = Build(std::move(blocks), count);
    if (!table)
        return SystemFailure(StatusCode::ioError, ENOMEM);
    return Status::Ok();
}

int32_t ScanTable::FindPosition(uint16_t id, uint16_t index) const
{
    const scan_bucket& bucket = buckets[ScanBucket(id)];
    if (bucket.first < 0)
        return -1;
    // The bucket's run, one block's part of it at a time.
    int32_t position = bucket.first;
    const int32_t end = bucket.first + bucket.count;
    while (position < end) {
        const int32_t inBlock = position & (BlockRows - 1);
        const int32_t run = end - position < BlockRows - inBlock ? end - position : BlockRows - inBlock;
        const ScanRow* const first = &blocks[static_cast<uint32_t>(position) >> BlockShift][inBlock];
        for (const ScanRow* row = first; row != first + run; ++row) {
            if (row->index == index)
                return position + static_cast<int32_t>(row - first);
        }
        position += run;
    }
    return -1;
}

const ScanRow* ScanTable::Find(uint16_t id, uint16_t index) const
{
    const int32_t position = FindPosition(id, index);
    return position >= 0 ? &RowAt(position) : nullptr;
}

uint16_t ScanTable::Read(uint16_t id, uint16_t index) const
{
    const ScanRow* row = Find(id, index);
    return row != nullptr ? row->value.load(std::memory_order_relaxed) : value_not_available;
}

bool ScanTable::Write(uint16_t id, uint16_t index, uint16_t value)
{
    const int32_t position = FindPosition(id, index);
    if (position < 0)
        return false;
    ScanRow* const row = &RowAt(position);
    // Test and store as one step: a concurrent write of value_not_available
    // either comes first and refuses this one, or comes after and wins.
    uint16_t current = row->value.load(std::memory_order_relaxed);
    do {
        if (current == value_not_available)
            return false;
    } while (!row->value.compare_exchange_weak(current, value, std::memory_order_relaxed));
    return true;
}

uint16_t ServedIdentification(const ScanTable& table)
{
    if (table.Identification() != 0)
        return table.Identification();
    const std::shared_ptr<ScanTable> builtIn = ScanTable::BuiltIn();
    return builtIn ? builtIn->Identification() : 0;
}
