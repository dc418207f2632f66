#include "scan/ScanTable.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "can/TextReaders.h"
#include "scan/SimulatedDevice.h"

scan_data* scanRows = nullptr;
int32_t scanRowCount = 0;
scan_bucket scanBuckets[ScanBucketCount];
std::atomic<bool> scanReady{false};

namespace {

// The writable copy of scan_data_table that is in use when no file is loaded.
scan_data builtInRows[ScanDataTableRows];
// The table allocated by LoadScanTable, owned here; null when none.
scan_data* loadedRows = nullptr;

constexpr long ReadPieceSize = 10000;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Takes the current table out of use and frees it when it was loaded.
void DropTable() {
    scanReady = false;
    scanRows = nullptr;
    scanRowCount = 0;
    delete[] loadedRows;
    loadedRows = nullptr;
}

// Size of an open file, 0 when it cannot be told.
long FileSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
    return size < 0 ? 0 : size;
}

}  // namespace

int ScanBucket(uint16_t id) {
    return ((id & 0x780) >> 3) | (id & 0x0F);
}

bool ParseScanEntry(const char* text, KCanFrame& frame) {
    frame.Clear();
    if (text == nullptr) return false;
    const char* cursor = text;
    while (*cursor != '\0' && *cursor != '{' && !IsLineEnd(*cursor)) ++cursor;
    if (*cursor != '{') return false;
    ++cursor;

    uint32_t id = 0;
    if (!ReadListNumber(cursor, id) || id >= 0x8000) return false;
    frame.canId = id;

    uint32_t index = 0;
    if (!ReadListNumber(cursor, index) || index >= 0x10000) return false;
    if (!frame.SetExtendedIndex(static_cast<uint16_t>(index))) return false;  // 0x00FA

    uint32_t value = 0;
    if (!ReadListNumber(cursor, value) || value >= 0x10000) return false;
    // "0X1F" reads as the number 0 followed by "X1F": a value glued to letters
    // or digits is a mistyped number, not a value with a comment.
    if (IsWordCharacter(*cursor)) return false;
    frame.SetValue(static_cast<uint16_t>(value));
    return true;
}

bool LoadScanTable(const char* path) {
    // From here on the previous table is out of use, also when the load fails.
    DropTable();
    if (path == nullptr) return false;

    // A directory opens and even seeks on Linux, and a fifo would block the
    // open: only regular files are read.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;

    FileHandle file(std::fopen(path, "rb"));
    if (!file) return false;
    const long size = FileSize(file.get());
    if (size <= 0 || size > ScanFileMaxSize) return false;

    // One spare byte holds a zero, so every reader of the text stops inside the buffer.
    std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
    if (!text) return false;
    text[size] = '\0';
    long got = 0;
    while (got < size) {
        const long piece = size - got < ReadPieceSize ? size - got : ReadPieceSize;
        const size_t read = std::fread(text.get() + got, 1, static_cast<size_t>(piece), file.get());
        if (read == 0) break;
        got += static_cast<long>(read);
    }
    if (got < size) return false;

    // Every entry line follows at least one line end, so this bounds the entries.
    long lineEnds = 0;
    for (long p = 0; p < size; ++p) {
        if (IsLineEnd(text[p])) ++lineEnds;
    }
    std::unique_ptr<scan_data[]> rows(new (std::nothrow) scan_data[lineEnds]);
    if (!rows) return false;

    int32_t count = 0;
    long p = 0;
    while (p < size) {
        // Skipping to the line end first means the heading line is never read.
        while (p < size && !IsLineEnd(text[p])) ++p;
        while (p < size && IsLineEnd(text[p])) ++p;
        while (p < size && text[p] == ' ') ++p;
        if (p >= size) break;
        KCanFrame frame;
        if (ParseScanEntry(text.get() + p, frame)) {
            rows[count].canId = static_cast<uint16_t>(frame.canId & 0xFFFF);
            rows[count].index = static_cast<uint16_t>(frame.ElementIndex());
            rows[count].value = static_cast<uint16_t>(frame.Value());
            ++count;
        }
    }

    loadedRows = rows.release();
    scanRows = loadedRows;
    scanRowCount = count;
    return BuildScanIndex();
}

bool BuildScanIndex() {
    for (scan_bucket& bucket : scanBuckets) {
        bucket.first = -1;
        bucket.count = 0;
    }
    for (int32_t j = 0; j < scanRowCount; ++j) {
        scan_bucket& bucket = scanBuckets[ScanBucket(scanRows[j].canId)];
        if (bucket.first == -1) bucket.first = j;
        ++bucket.count;
    }
    scanReady = true;
    ProbeSimulatedIdentification();
    return true;
}

bool UseBuiltInScanTable() {
    DropTable();
    std::memcpy(builtInRows, scan_data_table, sizeof(builtInRows));
    scanRows = builtInRows;
    scanRowCount = ScanDataTableRows;
    return BuildScanIndex();
}
