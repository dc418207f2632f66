// Eight clients on one thermgate, each sending its next read as soon as the
// previous reply came, for a fixed time: in simulation (sessions independent)
// and on the virtual network adapter (one bus request at a time, 50 ms rest
// between two of them).
//
// Counters: requests_per_s over all clients; fairness, the slowest client's
// count divided by the fastest's (1 is perfectly fair); the latency of one
// client's reads, from its send to the reply, while the seven others keep
// the server busy (median_ms, p95_ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int clients = 8;
constexpr auto runTime = std::chrono::seconds(10);

const std::string requestLine = RequestHex(0x180, 1, 0x000C) + "\n";

void RunClients(benchmark::State& state, const std::string& device)
{
    ProgramUnderTest server(THERMGATE_BIN, {"--port", "0", device});
    if (!server.Start() || !server.WaitForOutput("server established", 60000)) {
        state.SkipWithError("thermgate did not come up");
        return;
    }
    const uint16_t port = EstablishedPort(server.Output());
    for (auto _ : state) {
        std::vector<int> counts(clients, 0);
        std::vector<double> measured;  // the last client's latencies
        std::atomic<bool> failed{false};
        const Clock::time_point end = Clock::now() + runTime;
        std::vector<std::thread> threads;
        for (int k = 0; k < clients; ++k) {
            threads.emplace_back([&, k] {
                TelegramClient client;
                if (!client.Connect(port)) {
                    failed = true;
                    return;
                }
                while (Clock::now() < end) {
                    const Clock::time_point sent = Clock::now();
                    std::string reply;
                    if (!client.Send(requestLine) || !client.ReadBytes(25, reply, 10000)) {
                        failed = true;
                        return;
                    }
                    ++counts[k];
                    if (k == clients - 1)
                        measured.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        if (failed) {
            state.SkipWithError("a client lost its connection or a reply");
            return;
        }
        int total = 0;
        int slowest = counts[0];
        int fastest = counts[0];
        for (int count : counts) {
            total += count;
            slowest = std::min(slowest, count);
            fastest = std::max(fastest, count);
        }
        const double seconds = std::chrono::duration<double>(runTime).count();
        state.SetIterationTime(seconds);
        state.counters["requests_per_s"] = total / seconds;
        state.counters["fairness"] = fastest > 0 ? static_cast<double>(slowest) / fastest : 0;
        ReportLatency(state, measured, "ms", 95);
    }
}

void BM_EightClientsSimulation(benchmark::State& state)
{
    RunClients(state, "simulation");
}
BENCHMARK(BM_EightClientsSimulation)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_EightClientsVirtualAdapter(benchmark::State& state)
{
    VirtualControllers bus;
    bus.Add(0x180, {{0x000C, 0x0045}});
    bus.Add(0x601, {{0x000B, 0x2A0F}});
    VirtualTcpAdapter adapter(bus);
    if (!adapter.Start()) {
        state.SkipWithError("the virtual adapter did not start");
        return;
    }
    RunClients(state, adapter.Address());
}
BENCHMARK(BM_EightClientsVirtualAdapter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
