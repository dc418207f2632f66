// thermgate on a network ASCII CAN adapter, as a PC client sees it. The
// adapter is the tests' virtual one on loopback, answering every read at
// once, so the time measured is the gateway's own share; on a real bus at
// 20 kbit/s the two CAN frames of a read add about 13 ms on top.
//
// BM_BusReadLatency: one read request from the client's send to the reply's
// arrival. The server rests 50 ms after every reply, so the client waits
// 60 ms before each request. Counters: median_ms, p95_ms.
// BM_BusIdleCpu: processor time of thermgate over 10 s on a quiet bus (the
// adapter connected, no traffic). Counters: cpu_percent (of one core),
// cpu_seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;

// A read of element 0x000C at 0x180 from the PC side, as a text line, and
// its answer: 0x180 reports the value 0x0045.
const std::string readLine = RequestHex(0x180, 1, 0x000C);
const std::string answerLine = AnswerHex(0x180, 0x000C, 0x0045);

// thermgate on the virtual adapter, with a client connected.
class Gateway {
public:
    Gateway()
        : adapter(bus)
    {
        bus.Add(0x180, {{0x000C, 0x0045}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
    }

    // Starts the adapter and thermgate on it, waits until the server
    // listens and connects to it.
    bool Start()
    {
        if (!adapter.Start())
            return false;
        program = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, std::vector<std::string>{adapter.Address()});
        return program->Start() && program->WaitForOutput("server established", 30000) && client.Connect();
    }

    // Sends the read and waits for the reply line; milliseconds, or -1 when
    // no reply or another one than the controller's answer came.
    double Exchange()
    {
        auto sent = Clock::now();
        if (client.Request(readLine, 5000) != answerLine)
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }

    std::string Output() const { return program ? program->Output() : std::string(); }

    VirtualControllers bus;
    VirtualTcpAdapter adapter;
    std::unique_ptr<ProgramUnderTest> program;
    TelegramClient client;
};

void BM_BusReadLatency(benchmark::State& state)
{
    Gateway gateway;
    if (!gateway.Start()) {
        std::string why = "thermgate did not come up on the virtual adapter: " + gateway.Output();
        state.SkipWithError(why.c_str());
        return;
    }
    MeasureLatencyMs(state, [&gateway] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return gateway.Exchange();
    }, 95, "no answer");
}
BENCHMARK(BM_BusReadLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BusIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Gateway gateway;
        if (!gateway.Start()) {
            std::string why = "thermgate did not come up on the virtual adapter: " + gateway.Output();
            state.SkipWithError(why.c_str());
            return;
        }
        // The client goes away again; the server idles on the quiet bus.
        gateway.client.Close();
        ReportIdleCpu(state, gateway.program->Pid());
    }
}
BENCHMARK(BM_BusIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
