// thermgate's HTTP server in simulation on loopback.
//
// MetricsRequests: GET /metrics back to back on one keep-alive connection,
// each sent right after the previous reply: the rate one scraper gets, and
// the time of one request.
//
// Counters: requests_per_s; median_us and p99_us of the requests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchCounters.h"
#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/ProgramUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_MetricsRequests(benchmark::State& state)
{
    ProgramUnderTest server(THERMGATE_BIN, {"--port", "0", "--http-port", "0", "simulation"});
    if (!server.Start() || !server.WaitForOutput("http established: ", 60000)) {
        state.SkipWithError(("thermgate did not come up: " + server.Output()).c_str());
        return;
    }
    HttpPeer peer;
    if (!peer.Connect(EstablishedPort(server.Output(), "http established: "))) {
        state.SkipWithError("the HTTP server refused the connection");
        return;
    }
    const std::string request = HttpPeer::Get("/metrics");
    std::vector<double> samples;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        const Clock::time_point sent = Clock::now();
        HttpReply reply;
        if (!peer.Send(request) || !peer.ReadReply(reply) || reply.status != 200) {
            state.SkipWithError("a request failed");
            return;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["requests_per_s"] = static_cast<double>(samples.size()) / seconds;
    ReportLatency(state, samples, "us", 99);
}
BENCHMARK(BM_MetricsRequests)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
