// thermgatectl scan against thermgate in simulation on loopback.
//
// ScanRate: one scan of 500 element indices (0x0001 to 0x01f5 without
// 0x00fa) at controller 0x180 into a file, start of the program to its end.
// The server rests 50 ms after every reply, so one client can get at most
// 20 replies a second: the floor a scan cannot beat.
//
// Counters: elements_per_s of the scan; floor_per_s, the rate the server's
// rest allows; of_floor, the share of that rate the scan reaches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int scannedElements = 500;
constexpr double serverRestMs = 50;

ProgramUnderTest* TheServer()
{
    static ProgramUnderTest server(THERMGATE_BIN, {"--port", "0", "simulation"});
    static bool up = server.Start() && server.WaitForOutput("server established");
    return up ? &server : nullptr;
}

void ScanRate(benchmark::State& state)
{
    if (TheServer() == nullptr) {
        state.SkipWithError("thermgate did not start");
        return;
    }
    const std::string file = std::string(TEST_BINARY_DIR) + "/scan_rate_bench.txt";
    double seconds = 0;
    for (auto _ : state) {
        const std::string server = "localhost:" + std::to_string(EstablishedPort(TheServer()->Output()));
        ProgramUnderTest scan(THERMGATECTL_BIN,
                              {"-s", server, "scan", "0x180", "--elements", "0x0001-0x01f5", "-o", file});
        const auto start = Clock::now();
        if (!scan.Start() || scan.WaitForExit(120000) != 0) {
            state.SkipWithError(("the scan failed: " + scan.Output()).c_str());
            break;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    std::remove(file.c_str());
    if (seconds > 0) {
        const double rate = scannedElements * static_cast<double>(state.iterations()) / seconds;
        state.counters["elements_per_s"] = rate;
        state.counters["floor_per_s"] = 1000.0 / serverRestMs;
        state.counters["of_floor"] = rate / (1000.0 / serverRestMs);
    }
}

BENCHMARK(ScanRate)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
