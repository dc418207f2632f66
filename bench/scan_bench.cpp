// Scan table speed: loading a large scan-table file (rows/s, against the time
// `wc -l` takes for the same file, and the peak memory of a load against the
// rows it keeps) and answering requests from the built-in table (requests/s),
// worst case being the largest bucket, controller 0x303 with 3764 rows,
// searched to its end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ProcessMemory.h"
#include "can/ComfortTelegram.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedDevice.h"

namespace {

constexpr int LargeFileEntries = 1000000;

// Writes a scan-table file of LargeFileEntries entry lines, 16 controllers of
// 62 500 rows each, and removes it again at the end of the run.
class LargeScanFile {
public:
    LargeScanFile() : path(std::filesystem::temp_directory_path() / "thermgate_scan_bench_1M.txt")
    {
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
    ~LargeScanFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string Path() const { return path.string(); }

private:
    std::filesystem::path path;
};

// Loads the file as the programs do; the number of rows kept, -1 on failure.
int64_t LoadRows(const std::string& path)
{
    std::shared_ptr<ScanTable> table;
    return ScanTable::Load(path.c_str(), table).IsOk() ? table->RowCount() : -1;
}

constexpr double RowBytes = sizeof(ScanRow);

const LargeScanFile& File()
{
    static const LargeScanFile file;
    return file;
}

void BM_LoadScanTable(benchmark::State& state)
{
    const std::string path = File().Path();
    for (auto _ : state) {
        if (LoadRows(path) != LargeFileEntries) {
            state.SkipWithError("the scan-table file did not load");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * LargeFileEntries);
}
BENCHMARK(BM_LoadScanTable)->Unit(benchmark::kMillisecond);

// Seconds that `wc -l` takes to count the lines of the file, run as a child
// process with its output thrown away; negative when it could not run.
double WcLinesSeconds(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execlp("wc", "wc", "-l", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One load and one `wc -l` of the same (cached) file per iteration; the
// counters give both times and load_vs_wc, the ratio of the two.
void BM_LoadScanTableAgainstWcLines(benchmark::State& state)
{
    const std::string path = File().Path();
    double loadSeconds = 0;
    double wcSeconds = 0;
    WcLinesSeconds(path);  // the file in the page cache for both
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (LoadRows(path) != LargeFileEntries) {
            state.SkipWithError("the scan-table file did not load");
            return;
        }
        loadSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double wc = WcLinesSeconds(path);
        if (wc < 0) {
            state.SkipWithError("wc -l did not run");
            return;
        }
        wcSeconds += wc;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["load_ms"] = loadSeconds * 1000 / n;
    state.counters["wc_l_ms"] = wcSeconds * 1000 / n;
    state.counters["load_vs_wc"] = loadSeconds / wcSeconds;
}
BENCHMARK(BM_LoadScanTableAgainstWcLines)->Unit(benchmark::kMillisecond)->Iterations(10);

// The memory a load needs at its peak, measured in a child process whose
// free heap memory is handed back and whose peak resident size is reset first
// (clear_refs 5); against the bytes of the rows the table keeps. Counters in
// MB (10^6 bytes).
void BM_LoadScanTablePeakMemory(benchmark::State& state)
{
    const std::string path = File().Path();
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            long figures[3] = {-1, -1, -1};
            // Free heap memory left by earlier loads would hide what this one takes.
            malloc_trim(0);
            std::ofstream("/proc/self/clear_refs") << "5";
            figures[0] = OwnStatusKilobytes("VmRSS:");
            figures[2] = LoadRows(path);
            figures[1] = OwnStatusKilobytes("VmHWM:");
            const ssize_t written = write(pipeEnds[1], figures, sizeof figures);
            _exit(written == sizeof figures ? 0 : 1);
        }
        close(pipeEnds[1]);
        long figures[3] = {-1, -1, -1};
        const ssize_t got = child > 0 ? read(pipeEnds[0], figures, sizeof figures) : -1;
        close(pipeEnds[0]);
        if (child > 0)
            waitpid(child, nullptr, 0);
        if (got != sizeof figures || figures[0] < 0 || figures[1] < 0 || figures[2] != LargeFileEntries) {
            state.SkipWithError("the load in the child process failed");
            return;
        }
        state.counters["peak_MB"] = static_cast<double>(figures[1] - figures[0]) * 1024 / 1e6;
        state.counters["rows_MB"] = static_cast<double>(figures[2]) * RowBytes / 1e6;
        state.counters["peak_vs_rows"] = state.counters["peak_MB"] / state.counters["rows_MB"];
    }
}
BENCHMARK(BM_LoadScanTablePeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// A read from 0x680 of an element at a controller, extended form.
ComfortTelegram ReadRequest(uint16_t controller, uint16_t index)
{
    CanFrame frame;
    frame.BuildRequest(pc_can_id, controller, index);
    ComfortTelegram request{};
    FrameToTelegram(frame, request);
    return request;
}

void SimulateReads(benchmark::State& state, uint16_t controller, uint16_t index)
{
    const std::shared_ptr<ScanTable> table = ScanTable::BuiltIn();
    const ComfortTelegram request = ReadRequest(controller, index);
    ComfortTelegram answer{};
    for (auto _ : state) {
        if (!table || !SimulateRequest(*table, request, answer)) {
            state.SkipWithError("no answer");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

// The last row of the largest bucket.
void BM_SimulateRequestWorstBucketLastRow(benchmark::State& state)
{
    SimulateReads(state, 0x303, 0xFE07);
}
BENCHMARK(BM_SimulateRequestWorstBucketLastRow);

// An element the largest bucket does not hold: every row is compared.
void BM_SimulateRequestWorstBucketMiss(benchmark::State& state)
{
    SimulateReads(state, 0x303, 0xFFFF);
}
BENCHMARK(BM_SimulateRequestWorstBucketMiss);

// An early row of a small controller, the common case.
void BM_SimulateRequestSmallBucket(benchmark::State& state)
{
    SimulateReads(state, 0x180, 0x000C);
}
BENCHMARK(BM_SimulateRequestSmallBucket);

}  // namespace

BENCHMARK_MAIN();
