// irmimic on a pseudo-terminal: how quickly a request is answered, and how
// much processor time it takes while the line is quiet.
//
// BM_IrmimicReplyLatency: time from the last byte of a request written to
// the master side until the first byte of the reply is read there. The
// receive thread polls the line about every 2 ms and the main loop the ring
// every 1 ms, so a few milliseconds are expected. Counters: median_ms, p95_ms.
//
// BM_IrmimicIdleCpu: processor time of the program over 10 s without
// traffic. Counters: cpu_percent (of one core), cpu_seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "support/ProgramUnderTest.h"
#include "support/PtyPair.h"
#include "support/TelegramText.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read of element 0x000C at 0x180 from the PC side (the built-in table has it).
const std::string readRequest = HexToBytes(RequestHex(0x180, 1, 0x000C));

// irmimic on a fresh pseudo-terminal; the bench keeps the master side.
class Irmimic {
public:
    bool Start()
    {
        if (!pty.Ok() || !program.Start())
            return false;
        // Ready once the port carries the optical line's speed.
        if (!pty.WaitForSlaveSpeed(B2400, 20000))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    // Writes the request and waits for the whole 12-byte reply; the time from
    // the end of the write to the first reply byte, or a negative value.
    double Exchange()
    {
        if (!pty.Write(readRequest))
            return -1;
        auto sent = Clock::now();
        std::string reply = pty.ReadCount(1, 2000);
        if (reply.empty())
            return -1;
        double first = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        if (reply.size() < 12)
            reply += pty.ReadCount(12 - reply.size(), 2000);
        return reply.size() >= 12 ? first : -1;
    }

    pid_t Pid() const { return program.Pid(); }

private:
    PtyPair pty;
    ProgramUnderTest program{IRMIMIC_BIN, {pty.SlavePath()}};
};

void BM_IrmimicReplyLatency(benchmark::State& state)
{
    Irmimic program;
    if (!program.Start()) {
        state.SkipWithError("irmimic did not start on the pseudo-terminal");
        return;
    }
    MeasureLatencyMs(
        state, [&program] { return program.Exchange(); }, 95, "no reply");
}
BENCHMARK(BM_IrmimicReplyLatency)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IrmimicIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Irmimic program;
        if (!program.Start()) {
            state.SkipWithError("irmimic did not start on the pseudo-terminal");
            return;
        }
        ReportIdleCpu(state, program.Pid());
    }
}
BENCHMARK(BM_IrmimicIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
