// ScanTable::Load on any file content, then requests to the simulated device.
//
// Properties:
// - an empty file is refused and leaves no table; any other content loads;
// - every loaded row keeps the limits: id below 0x8000, index not 0x00FA;
// - there are no more rows than line ends, and for content without zero
//   bytes the rows are exactly the entries that ParseScanEntry accepts on the
//   lines after the first (each read from its first non-blank character);
// - read in small pieces (1 to 32 bytes, chosen by the first byte), so that
//   lines straddle piece boundaries anywhere, the file gives the same rows;
// - the bucket index covers every row once, each bucket's range lies inside
//   the table and starts with a row of that bucket;
// - the simulated device answers requests on the loaded table without fault.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedDevice.h"

namespace {

std::string path;

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

struct Row {
    uint16_t canId, index, value;
};

std::vector<Row> ExpectedRows(const std::string& text)
{
    std::vector<Row> rows;
    size_t p = 0;
    const size_t size = text.size();
    while (p < size) {
        while (p < size && !IsLineEnd(text[p]))
            ++p;
        while (p < size && IsLineEnd(text[p]))
            ++p;
        while (p < size && text[p] == ' ')
            ++p;
        if (p >= size)
            break;
        CanFrame f{};
        if (ParseScanEntry(text.c_str() + p, f)) {
            rows.push_back({static_cast<uint16_t>(f.canId), static_cast<uint16_t>(f.ElementIndex()),
                            static_cast<uint16_t>(f.Value())});
        }
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/fuzz_scan_file.XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0)
        std::abort();
    close(fd);
    path = pattern;
    std::atexit([] { unlink(path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
        std::fclose(file);
    }
    std::shared_ptr<ScanTable> table;
    const bool loaded = ScanTable::Load(path.c_str(), table).IsOk();
    FUZZ_CHECK(loaded == (table != nullptr));
    FUZZ_CHECK((table != nullptr) == (size > 0));
    if (!table)
        return 0;
    const int32_t rowCount = table->RowCount();

    size_t lineEnds = 0;
    bool hasZero = false;
    for (size_t i = 0; i < size; ++i) {
        if (IsLineEnd(static_cast<char>(data[i])))
            ++lineEnds;
        if (data[i] == 0)
            hasZero = true;
    }
    FUZZ_CHECK(rowCount >= 0 && static_cast<size_t>(rowCount) <= lineEnds);
    for (int32_t j = 0; j < rowCount; ++j) {
        FUZZ_CHECK(table->Row(j).canId < 0x8000);
        FUZZ_CHECK(table->Row(j).index != 0x00FA);
    }
    if (!hasZero) {
        const std::vector<Row> expected = ExpectedRows(std::string(reinterpret_cast<const char*>(data), size));
        FUZZ_CHECK(expected.size() == static_cast<size_t>(rowCount));
        for (int32_t j = 0; j < rowCount; ++j) {
            FUZZ_CHECK(table->Row(j).canId == expected[j].canId);
            FUZZ_CHECK(table->Row(j).index == expected[j].index);
            FUZZ_CHECK(table->Row(j).value == expected[j].value);
        }
    }

    const size_t piece = 1 + data[0] % 32;
    std::shared_ptr<ScanTable> inPieces;
    FUZZ_CHECK(ScanTable::Load(path.c_str(), inPieces, piece).IsOk());
    FUZZ_CHECK(inPieces != nullptr && inPieces->RowCount() == rowCount);
    for (int32_t j = 0; j < rowCount; ++j) {
        FUZZ_CHECK(inPieces->Row(j).canId == table->Row(j).canId);
        FUZZ_CHECK(inPieces->Row(j).index == table->Row(j).index);
        FUZZ_CHECK(inPieces->Row(j).value == table->Row(j).value);
    }
    FUZZ_CHECK(inPieces->Identification() == table->Identification());

    int32_t covered = 0;
    for (int b = 0; b < ScanBucketCount; ++b) {
        const scan_bucket& bucket = table->Bucket(b);
        if (bucket.first == -1) {
            FUZZ_CHECK(bucket.count == 0);
            continue;
        }
        FUZZ_CHECK(bucket.count > 0 && bucket.first >= 0 && bucket.first + bucket.count <= rowCount);
        FUZZ_CHECK(ScanBucket(table->Row(bucket.first).canId) == b);
        covered += bucket.count;
    }
    FUZZ_CHECK(covered == rowCount);

    // Read loaded elements back as a client would. A telegram carries receiver
    // ids up to 0x7FF with bits 6-4 clear; those reads are answered with the
    // first row of the bucket's range that has the element, else 0x8000.
    for (int32_t j = 0; j < rowCount && j < 64; ++j) {
        const ScanRow& row = table->Row(j);
        uint16_t value = 0;
        const bool read = SimulatedRead(*table, row.canId, row.index, value);
        if (row.canId > 0x7FF || (row.canId & 0x70) != 0)
            continue;
        const scan_bucket& bucket = table->Bucket(ScanBucket(row.canId));
        uint16_t expected = value_not_available;
        for (int32_t k = bucket.first; k < bucket.first + bucket.count; ++k) {
            if (table->Row(k).index == row.index) {
                expected = table->Row(k).value;
                break;
            }
        }
        FUZZ_CHECK(read);
        FUZZ_CHECK(value == expected);
    }
    ComfortTelegram request{}, answer{};
    for (size_t i = 0; i < 12 && i < size; ++i)
        request[static_cast<int>(i)] = data[i];
    request[0] = 0x0D;
    SetChecksum(request);
    SimulateRequest(*table, request, answer);
    return 0;
}
