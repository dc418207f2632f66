// Scan table speed: loading a large scan-table file (rows/s) and answering
// requests from the built-in table (requests/s), worst case being the largest
// bucket, controller 0x303 with 3764 rows, searched to its end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "can/ComfortTelegram.h"
#include "scan/ScanData.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedDevice.h"

namespace {

constexpr int LargeFileEntries = 1000000;

// Writes a scan-table file of LargeFileEntries entry lines, 16 controllers of
// 62 500 rows each, and removes it again at the end of the run.
class LargeScanFile {
public:
    LargeScanFile() : path(std::filesystem::temp_directory_path() / "thermgate_scan_bench_1M.txt") {
        std::ofstream out(path, std::ios::binary);
        out << "CAN id, element index, value\r\n";
        char line[64];
        const int perController = LargeFileEntries / 16;
        for (int i = 0; i < LargeFileEntries; ++i) {
            const int controller = i / perController;
            const unsigned id = 0x100 + (static_cast<unsigned>(controller) << 7);
            const unsigned index = static_cast<unsigned>(i % perController);
            std::snprintf(line, sizeof(line), "  { 0x%03x, 0x%04x, 0x%04x },  // row %d\r\n", id,
                          index == 0xFA ? 0xFB : index, static_cast<unsigned>(i * 7) & 0x7FFF, i);
            out << line;
        }
    }
    ~LargeScanFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string Path() const { return path.string(); }

private:
    std::filesystem::path path;
};

void BM_LoadScanTable(benchmark::State& state) {
    static const LargeScanFile file;
    const std::string path = file.Path();
    for (auto _ : state) {
        if (!LoadScanTable(path.c_str()) || scanRowCount != LargeFileEntries) {
            state.SkipWithError("the scan-table file did not load");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * LargeFileEntries);
    UseBuiltInScanTable();
}
BENCHMARK(BM_LoadScanTable)->Unit(benchmark::kMillisecond);

// A read from 0x680 of an element at a controller, extended form.
ComfortTelegram ReadRequest(uint16_t controller, uint16_t index) {
    KCanFrame frame;
    frame.BuildRequest(pc_can_id, controller, index);
    ComfortTelegram request{};
    FrameToTelegram(frame, request);
    return request;
}

void SimulateReads(benchmark::State& state, uint16_t controller, uint16_t index) {
    UseBuiltInScanTable();
    const ComfortTelegram request = ReadRequest(controller, index);
    ComfortTelegram answer{};
    for (auto _ : state) {
        if (!SimulateRequest(request, answer)) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

// The last row of the largest bucket.
void BM_SimulateRequestWorstBucketLastRow(benchmark::State& state) { SimulateReads(state, 0x303, 0xFE07); }
BENCHMARK(BM_SimulateRequestWorstBucketLastRow);

// An element the largest bucket does not hold: every row is compared.
void BM_SimulateRequestWorstBucketMiss(benchmark::State& state) { SimulateReads(state, 0x303, 0xFFFF); }
BENCHMARK(BM_SimulateRequestWorstBucketMiss);

// An early row of a small controller, the common case.
void BM_SimulateRequestSmallBucket(benchmark::State& state) { SimulateReads(state, 0x180, 0x000C); }
BENCHMARK(BM_SimulateRequestSmallBucket);

}  // namespace

BENCHMARK_MAIN();
