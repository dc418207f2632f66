// Idle processor load of thermgate on the USB CAN adapter: the program runs
// against the fake CANAL library of the test build (which has nothing to
// deliver) and is left alone for 10 s. With nothing on the bus the receive
// thread must block in the library's receive with a time limit instead of
// spinning; a spinning receive loop shows up here as about 100 % of one core.
//
// Counters: cpu_percent (of one core, over the idle window) and cpu_seconds.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchCounters.h"
#include "support/ProgramUnderTest.h"

namespace {

void BM_ThermgateIdleOnUsbAdapter(benchmark::State& state)
{
    for (auto _ : state) {
        // The fake library keeps no log.
        ProgramUnderTest program(THERMGATE_BIN, {"--port", "0", "ED012345"},
                                 {"LD_LIBRARY_PATH=" FAKECANAL_DIR, "FAKECANAL_LOG="});
        if (!program.Start() || !program.WaitForOutput("server established", 60000)) {
            state.SkipWithError(("thermgate did not start on the fake library: " + program.Output()).c_str());
            return;
        }
        ReportIdleCpu(state, program.Pid());
    }
}
BENCHMARK(BM_ThermgateIdleOnUsbAdapter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
