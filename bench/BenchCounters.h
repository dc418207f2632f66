#pragma once
// Counters the benchmarks of the programs report alike: latency percentiles
// and the processor load of a program left idle.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/ProcessCpu.h"

// median_<unit> and p<percent>_<unit> of the samples; nothing when empty.
inline void ReportLatency(benchmark::State& state, std::vector<double> samples, const std::string& unit, int percent)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_" + unit] = samples[samples.size() / 2];
    state.counters["p" + std::to_string(percent) + "_" + unit] =
        samples[std::min(samples.size() - 1, samples.size() * static_cast<size_t>(percent) / 100)];
}

// Runs one exchange per iteration and takes its milliseconds (negative: it
// failed, which ends the benchmark with the given reason) as the iteration's
// manual time; then median_ms and p<percent>_ms of them.
template <class Exchange>
void MeasureLatencyMs(benchmark::State& state, Exchange exchangeMs, int percent, const char* failure)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        double ms = exchangeMs();
        if (ms < 0) {
            state.SkipWithError(failure);
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    ReportLatency(state, latencies, "ms", percent);
}

// Leaves the program alone for the window, one iteration of manual time:
// cpu_seconds and cpu_percent (of one core) of what it used meanwhile.
inline void ReportIdleCpu(benchmark::State& state, pid_t pid,
                          std::chrono::milliseconds window = std::chrono::seconds(10))
{
    CpuUse use = MeasureCpuUse(pid, window);
    if (use.cpuSeconds < 0) {
        state.SkipWithError("the program's processor time could not be read");
        return;
    }
    state.SetIterationTime(use.wallSeconds);
    state.counters["cpu_seconds"] = use.cpuSeconds;
    state.counters["cpu_percent"] = use.Percent();
}
