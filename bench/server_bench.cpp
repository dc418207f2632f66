// thermgate in simulation on loopback, as a PC client sees it.
//
// RoundTrip: one read request to its reply, timed from the client's send to
// the reply's arrival. The server rests 50 ms after every reply, so the
// client waits 60 ms before each request: the time is the session's own work.
// Cycle: requests sent back to back, each right after the previous reply;
// this includes the 50 ms rest and is the rate one client gets.
// IdleCpu: processor time of the running server over 10 s without clients.
//
// Counters: median_us and p99_us of the samples; cpu_percent of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"

namespace {

using Clock = std::chrono::steady_clock;

// thermgate simulation, started once and listening; killed at the end of the
// program. Null when it did not come up.
ProgramUnderTest* TheServer()
{
    static ProgramUnderTest server(THERMGATE_BIN, {"--port", "0", "simulation"});
    static bool up = server.Start() && server.WaitForOutput("server established");
    return up ? &server : nullptr;
}

// A read of element 0x000C at 0x180, as a text line.
const std::string requestLine = RequestHex(0x180, 1, 0x000C) + "\n";

// Sends the line and reads the 25-byte reply; false on failure.
bool Exchange(TelegramClient& client, const std::string& line)
{
    std::string reply;
    return client.Send(line) && client.ReadBytes(25, reply, 5000) && reply[24] == '\n';
}

// Connects the client to the running server; false (the benchmark skipped
// with the reason) when there is none.
bool ConnectToServer(benchmark::State& state, TelegramClient& client)
{
    if (TheServer() == nullptr) {
        state.SkipWithError("thermgate did not start");
        return false;
    }
    if (!client.Connect(EstablishedPort(TheServer()->Output()))) {
        state.SkipWithError("no connection to thermgate");
        return false;
    }
    return true;
}

void Measure(benchmark::State& state, int restMs)
{
    TelegramClient client;
    if (!ConnectToServer(state, client))
        return;
    // Warm-up: the first request of a session.
    bool ok = Exchange(client, requestLine);
    std::vector<double> samples;
    for (auto _ : state) {
        if (restMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
        auto start = Clock::now();
        ok = ok && Exchange(client, requestLine);
        auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1e6);
    }
    client.Close();
    if (!ok)
        state.SkipWithError("a request got no reply");
    ReportLatency(state, samples, "us", 99);
}

void BM_RoundTrip(benchmark::State& state)
{
    Measure(state, 60);
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_Cycle(benchmark::State& state)
{
    Measure(state, 0);
}
BENCHMARK(BM_Cycle)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state)
{
    // Up and listening, no client.
    TelegramClient client;
    if (!ConnectToServer(state, client))
        return;
    client.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state)
        ReportIdleCpu(state, TheServer()->Pid());
}
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
