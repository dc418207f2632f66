// The bus statistics' memory at a given frame rate: a broken adapter can
// deliver far more frames than a 20 kbit/s bus carries (about 180/s), and
// the statistics must not hold more for it. Each run counts 12 s of frames
// (the 10 s load window and 2 s more) at the rate, on a clock of its own so
// that the run takes as long as the counting does.
//
// BM_StatisticsMemory/<frames per second>: counters rss_growth_MB (resident
// memory after the counting less before, the statistics still alive),
// object_bytes (the statistics object itself), frames, ns_per_frame, and
// busload_percent as the statistics report it against the hand computation
// (expected_busload_percent).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <malloc.h>

#include "support/ProcessMemory.h"
#include "can/FrameBits.h"
#include "canserver/BusStatistics.h"

namespace {

// An extended-form answer.
CanFrame Answer()
{
    CanFrame frame;
    frame.Clear();
    frame.canId = 0x180;
    frame.length = 7;
    const uint8_t data[7] = {0xD2, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45};
    std::memcpy(frame.data, data, sizeof data);
    return frame;
}

void BM_StatisticsMemory(benchmark::State& state)
{
    using Clock = BusStatistics::Clock;
    const int64_t perSecond = state.range(0);
    const int64_t seconds = 12;
    const int64_t frames = perSecond * seconds;
    const CanFrame answer = Answer();
    for (auto _ : state) {
        malloc_trim(0);
        const long before = OwnStatusKilobytes("VmRSS:");
        const Clock::time_point t0 = Clock::now();
        auto statistics = std::make_unique<BusStatistics>(t0);
        const auto started = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < frames; ++i)
            statistics->FrameReceived(answer, t0 + std::chrono::nanoseconds(i * 1000000000 / perSecond));
        const double elapsedNs = static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
        // At the last frame: its interval is the window's last, full one.
        const BusStatistics::Snapshot snapshot =
            statistics->Take(t0 + std::chrono::nanoseconds((frames - 1) * 1000000000 / perSecond));
        const long after = OwnStatusKilobytes("VmRSS:");
        if (before < 0 || after < 0) {
            state.SkipWithError("the resident memory could not be read");
            return;
        }
        state.counters["rss_growth_MB"] = static_cast<double>(after - before) * 1024 / 1e6;
        state.counters["object_bytes"] = static_cast<double>(sizeof(BusStatistics));
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["ns_per_frame"] = elapsedNs / static_cast<double>(frames);
        state.counters["busload_percent"] = snapshot.busLoadPercent;
        // The last 10 s hold 10 x perSecond frames against 200,000 bits.
        state.counters["expected_busload_percent"] = 100.0 * static_cast<double>(perSecond) * 10 *
                                                     FrameBitsOnWire(answer) / (BusStatistics::busBitsPerSecond * 10.0);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_StatisticsMemory)->Arg(10000)->Arg(700000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
