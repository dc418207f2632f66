// How quickly an idle thermgate ends on SIGTERM: thermgate simulation is
// started, waited for until it listens, and sent SIGTERM; the time runs from
// the signal until the process has ended and can be reaped (waitid with
// WNOWAIT, so the launcher still collects the status and the output). The
// orderly end ("bye-bye", status 0) is checked on every run.
//
// BM_StopToExit: 50 runs. Counters: median_ms, p99_ms. thermgate listens on
// a free port.
//
// BM_StopToExitWithHttp (where thermgate has its HTTP server): the same with
// --http-port 0 and two HTTP clients that the stop meets: a stream of
// GET /api/v1/frames, suspended on the quiet bus once its first keep-alive
// came, and a keep-alive connection that made one request and waits for its
// next. Both must see their connection closed by the stop. 50 runs.
// Counters: median_ms, p99_ms.
//
// BM_BridgeStopWithSilentServer (where thermgate-mqtt and the mosquitto
// broker are built and found): thermgate-mqtt between a broker on a free
// loopback port and a telegram server that takes connections and never
// answers (a listening socket of the benchmark's). SIGTERM goes once the
// first request (the identification query) has arrived, so that it meets
// a request waiting for its reply (5 s at most). 10 runs. Counters:
// median_ms, p99_ms, and requests: the mean of N in the bridge's
// "stopping after N requests" (1: nothing was asked after the signal).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchCounters.h"
#include "support/BridgeElements.h"
#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/LoopbackSocket.h"
#include "support/ProgramUnderTest.h"
#include "support/SilentServer.h"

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

// The HTTP clients a stop meets: a stream of the bus and an idle keep-alive
// connection.
struct HttpClients {
    HttpPeer stream;
    HttpPeer idle;

    bool Open(uint16_t port, std::string& failure)
    {
        HttpReply reply;
        if (!stream.Connect(port) || !stream.Send(HttpPeer::Get("/api/v1/frames")) || !stream.ReadReply(reply) ||
            reply.status != 200 || !stream.WaitForText(": keep-alive")) {
            failure = "the stream of the bus did not open";
            return false;
        }
        if (!idle.Connect(port) || !idle.Send(HttpPeer::Get("/api/v1/info")) || !idle.ReadReply(reply) ||
            reply.status != 200) {
            failure = "GET /api/v1/info was not answered";
            return false;
        }
        return true;
    }

    // Both connections were closed by the server.
    bool Closed() { return stream.WaitForClose() && idle.WaitForClose(); }
};

// One run: milliseconds from SIGTERM to the end, or negative on failure;
// http: with the HTTP server and its clients.
double StopOnce(std::string& failure, bool http)
{
    std::vector<std::string> args{"--port", "0", "simulation"};
    if (http)
        args.insert(args.begin(), {"--http-port", "0"});
    ProgramUnderTest program(THERMGATE_BIN, args);
    const char* const listening = http ? "http established: " : "server established: ";
    if (!program.Start() || !program.WaitForOutput(listening, 30000) || !program.IsRunning()) {
        failure = "thermgate did not come up: " + program.Output();
        return -1;
    }
    HttpClients clients;
    if (http && !clients.Open(EstablishedPort(program.Output(), listening), failure))
        return -1;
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
    if (http && !clients.Closed()) {
        failure = "an HTTP connection was not closed by the stop";
        return -1;
    }
    return ms;
}

void StopToExit(benchmark::State& state, bool http)
{
    std::string failure;
    std::vector<double> samples;
    for (auto _ : state) {
        double ms = StopOnce(failure, http);
        if (ms < 0) {
            state.SkipWithError(failure.c_str());
            return;
        }
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    ReportLatency(state, samples, "ms", 99);
}

void BM_StopToExit(benchmark::State& state)
{
    StopToExit(state, false);
}
BENCHMARK(BM_StopToExit)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

#ifdef THERMGATE_HTTP_BUILT
void BM_StopToExitWithHttp(benchmark::State& state)
{
    StopToExit(state, true);
}
BENCHMARK(BM_StopToExitWithHttp)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

#if defined(THERMGATE_MQTT_BIN) && defined(MOSQUITTO_BIN)

struct BridgeRig {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("stop_bench." + std::to_string(getpid()));
    uint16_t brokerPort = 0;
    std::unique_ptr<ProgramUnderTest> broker;

    ~BridgeRig() { std::filesystem::remove_all(folder); }

    bool StartBroker(std::string& failure)
    {
        std::filesystem::create_directories(folder);
        brokerPort = FreeLoopbackPort();
        const std::string config = (folder / "mosquitto.conf").string();
        std::ofstream(config) << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\n"
                              << "persistence false\nlog_dest stderr\n";
        broker = std::make_unique<ProgramUnderTest>(MOSQUITTO_BIN, std::vector<std::string>{"-c", config});
        if (broker->Start() && broker->WaitForOutput(" running", 60000))
            return true;
        failure = "mosquitto did not start: " + broker->Output();
        return false;
    }

    // One run: milliseconds from SIGTERM to the end, or negative on
    // failure; requests receives the bridge's count.
    double StopOnce(std::string& failure, long& requests) const
    {
        SilentServer silent;
        if (silent.Port() == 0 || !silent.Listen()) {
            failure = "no listening socket";
            return -1;
        }
        const std::string config = (folder / "mqtt.toml").string();
        std::ofstream(config) << "gateway = \"stopbench\"\n[server]\nhost = \"127.0.0.1\"\nport = " << silent.Port()
                              << "\n[mqtt]\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\n"
                              << OutsideTemperatureElement(60);
        ProgramUnderTest bridge(THERMGATE_MQTT_BIN, {"--config", config});
        if (!bridge.Start() || !silent.TakeRequest(60000)) {
            failure = "thermgate-mqtt sent no request: " + bridge.Output();
            return -1;
        }
        const auto sent = Clock::now();
        if (!bridge.SendSignal(SIGTERM) || !WaitUntilEnded(bridge.Pid())) {
            failure = "thermgate-mqtt could not be signalled or waited for";
            return -1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        const int status = bridge.WaitForExit();
        const std::string marker = "stopping after ";
        const std::string output = bridge.Output();
        const size_t at = output.find(marker);
        if (status != 0 || at == std::string::npos) {
            failure = "thermgate-mqtt did not end in order: " + output;
            return -1;
        }
        requests = std::stol(output.substr(at + marker.size()));
        return ms;
    }
};

void BM_BridgeStopWithSilentServer(benchmark::State& state)
{
    BridgeRig rig;
    std::string failure;
    if (!rig.StartBroker(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    std::vector<double> samples;
    long requests = 0;
    for (auto _ : state) {
        long counted = 0;
        const double ms = rig.StopOnce(failure, counted);
        if (ms < 0) {
            state.SkipWithError(failure.c_str());
            return;
        }
        samples.push_back(ms);
        requests += counted;
        state.SetIterationTime(ms / 1000.0);
    }
    ReportLatency(state, samples, "ms", 99);
    state.counters["requests"] = static_cast<double>(requests) / static_cast<double>(samples.size());
}
BENCHMARK(BM_BridgeStopWithSilentServer)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

#endif

}  // namespace

BENCHMARK_MAIN();
