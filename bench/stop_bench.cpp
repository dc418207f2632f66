// How quickly an idle thermgate ends on SIGTERM: thermgate simulation is
// started, waited for until it listens, and sent SIGTERM; the time runs from
// the signal until the process has ended and can be reaped (waitid with
// WNOWAIT, so the launcher still collects the status and the output). The
// orderly end ("bye-bye", status 0) is checked on every run.
//
// BM_StopToExit: 50 runs. Counters: median_ms, p99_ms. thermgate listens on
// a free port.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "BenchCounters.h"
#include "support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Blocks until the process has ended, leaving it to be reaped.
bool WaitUntilEnded(pid_t pid)
{
    siginfo_t info{};
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

// One run: milliseconds from SIGTERM to the end, or negative on failure.
double StopOnce(std::string& failure)
{
    ProgramUnderTest program(THERMGATE_BIN, {"--port", "0", "simulation"});
    if (!program.Start() || !program.WaitForOutput("server established: ", 30000) || !program.IsRunning()) {
        failure = "thermgate did not come up: " + program.Output();
        return -1;
    }
    auto sent = Clock::now();
    if (!program.SendSignal(SIGTERM) || !WaitUntilEnded(program.Pid())) {
        failure = "thermgate could not be signalled or waited for";
        return -1;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (program.WaitForExit() != 0 || !program.WaitForOutput("\nbye-bye\n")) {
        failure = "thermgate did not end in order: " + program.Output();
        return -1;
    }
    return ms;
}

void BM_StopToExit(benchmark::State& state)
{
    std::string failure;
    std::vector<double> samples;
    for (auto _ : state) {
        double ms = StopOnce(failure);
        if (ms < 0) {
            state.SkipWithError(failure.c_str());
            return;
        }
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    ReportLatency(state, samples, "ms", 99);
}
BENCHMARK(BM_StopToExit)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
