// The programs left idle, side by side in one run: how often each of their
// threads wakes up, and how much processor time they take, each measured in
// the same 10 s window as a reference process that blocks in poll() on a
// pipe nobody writes (ThreadWakeups.h). A program that waits by blocking
// stays near the reference; one that sleeps and looks shows its rate of
// looking on the thread that does it.
//
// BM_IdleSimulation: thermgate simulation, no client.
// BM_IdleOnNetworkAdapter: thermgate on the virtual network adapter, the
// bus quiet after the start-up probe, no client.
// BM_IdleOnNetworkAdapterWithHttp: the same with --http-port and no HTTP
// client: the goal is the busiest thread at most 2 wake-ups a second, as
// without.
// BM_IdleOnSerialAdapter: the same on the virtual serial adapter (a
// pseudo-terminal).
// BM_IdleOnSocketCan: the same on a kernel CAN interface, stood in for by
// the tests' preload library and virtual interface (a packet socket).
// BM_IdleIrmimic: irmimic on a pseudo-terminal without traffic.
// BM_IdleSimulationWithHttp: thermgate simulation with --http-port and one
// keep-alive connection that made one request and then stays idle: the
// goal is no more wake-ups than BM_IdleSimulation.
// BM_IdleSimulationWithFrameStream: the same with one stream of the bus
// open (GET /api/v1/frames) instead: the goal is the same.
//
// Counters: wakeups_max_per_s (busiest thread), wakeups_sum_per_s, threads,
// cpu_percent (of one core), ref_wakeups_max_per_s, ref_cpu_percent; the
// label lists every thread (comm/tid) with its wake-ups per second. thermgate
// takes a free port.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include <filesystem>

#include "ThreadWakeups.h"
#include "support/CanPreload.h"
#include "support/EstablishedPort.h"
#include "support/HttpPeer.h"
#include "support/ProgramUnderTest.h"
#include "support/PtyPair.h"
#include "support/VirtualControllers.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualSocketCan.h"
#include "support/VirtualTcpAdapter.h"

namespace {

// Time for whatever follows the start (the first accept, the ends of the
// start-up probe) to die down before the window opens.
constexpr auto settle = std::chrono::milliseconds(1000);

// Runs thermgate with the arguments until it listens, then measures it.
void MeasureThermgate(benchmark::State& state, std::vector<std::string> args, std::vector<std::string> environment = {})
{
    for (auto _ : state) {
        std::vector<std::string> all{"--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        ProgramUnderTest program(THERMGATE_BIN, all, environment);
        if (!program.Start() || !program.WaitForOutput("server established: ", 60000) || !program.IsRunning()) {
            state.SkipWithError(("thermgate did not come up: " + program.Output()).c_str());
            return;
        }
        std::this_thread::sleep_for(settle);
        ReportIdleWakeups(state, program.Pid());
    }
}

void BM_IdleSimulation(benchmark::State& state)
{
    MeasureThermgate(state, {"simulation"});
}
BENCHMARK(BM_IdleSimulation)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleSimulationWithHttp(benchmark::State& state)
{
    for (auto _ : state) {
        ProgramUnderTest program(THERMGATE_BIN, {"--port", "0", "--http-port", "0", "simulation"});
        if (!program.Start() || !program.WaitForOutput("http established: ", 60000) || !program.IsRunning()) {
            state.SkipWithError(("thermgate did not come up: " + program.Output()).c_str());
            return;
        }
        HttpPeer keepAlive;
        HttpReply reply;
        if (!keepAlive.Connect(EstablishedPort(program.Output(), "http established: ")) ||
            !keepAlive.Send(HttpPeer::Get("/metrics")) || !keepAlive.ReadReply(reply) || reply.status != 200) {
            state.SkipWithError("no reply from the HTTP server");
            return;
        }
        std::this_thread::sleep_for(settle);
        ReportIdleWakeups(state, program.Pid());
    }
}
BENCHMARK(BM_IdleSimulationWithHttp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleSimulationWithFrameStream(benchmark::State& state)
{
    for (auto _ : state) {
        ProgramUnderTest program(THERMGATE_BIN, {"--port", "0", "--http-port", "0", "simulation"});
        if (!program.Start() || !program.WaitForOutput("http established: ", 60000) || !program.IsRunning()) {
            state.SkipWithError(("thermgate did not come up: " + program.Output()).c_str());
            return;
        }
        HttpPeer stream;
        if (!stream.Connect(EstablishedPort(program.Output(), "http established: ")) ||
            !stream.Send(HttpPeer::Get("/api/v1/frames"))) {
            state.SkipWithError("the stream did not open");
            return;
        }
        std::this_thread::sleep_for(settle);
        ReportIdleWakeups(state, program.Pid());
    }
}
BENCHMARK(BM_IdleSimulationWithFrameStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A controller that identifies the installation, so that thermgate starts.
void AddControllers(VirtualControllers& bus)
{
    bus.Add(0x180, {{0x000C, 0x0045}});
    bus.Add(0x601, {{0x000B, 0x2A0F}});
}

void BM_IdleOnNetworkAdapter(benchmark::State& state)
{
    VirtualControllers bus;
    AddControllers(bus);
    VirtualTcpAdapter adapter(bus);
    if (!adapter.Start()) {
        state.SkipWithError("the virtual network adapter did not start");
        return;
    }
    MeasureThermgate(state, {adapter.Address()});
}
BENCHMARK(BM_IdleOnNetworkAdapter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleOnNetworkAdapterWithHttp(benchmark::State& state)
{
    VirtualControllers bus;
    AddControllers(bus);
    VirtualTcpAdapter adapter(bus);
    if (!adapter.Start()) {
        state.SkipWithError("the virtual network adapter did not start");
        return;
    }
    MeasureThermgate(state, {"--http-port", "0", adapter.Address()});
}
BENCHMARK(BM_IdleOnNetworkAdapterWithHttp)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleOnSerialAdapter(benchmark::State& state)
{
    VirtualControllers bus;
    AddControllers(bus);
    VirtualPtyAdapter adapter(bus);
    if (!adapter.Start()) {
        state.SkipWithError("the virtual serial adapter did not start");
        return;
    }
    MeasureThermgate(state, {adapter.SlavePath()});
}
BENCHMARK(BM_IdleOnSerialAdapter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleOnSocketCan(benchmark::State& state)
{
    VirtualControllers bus;
    AddControllers(bus);
    VirtualSocketCan peer(bus);
    char folder[] = "/tmp/thermgate-bench-can.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no folder for the interface's socket");
        return;
    }
    std::string peerPath = std::string(folder) + "/peer";
    std::string statePath = std::string(folder) + "/state";
    if (peer.Listen(peerPath) && WriteCanState(statePath, "up"))
        MeasureThermgate(state, {"can0"}, CanPreloadEnvironment(peerPath, statePath));
    else
        state.SkipWithError("the virtual CAN interface did not start");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IdleOnSocketCan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleIrmimic(benchmark::State& state)
{
    for (auto _ : state) {
        PtyPair pty;
        ProgramUnderTest program(IRMIMIC_BIN, {pty.SlavePath()});
        // Ready once the port carries the optical line's speed.
        if (!pty.Ok() || !program.Start() || !pty.WaitForSlaveSpeed(B2400, 20000) || !program.IsRunning()) {
            state.SkipWithError(("irmimic did not start on the pseudo-terminal: " + program.Output()).c_str());
            return;
        }
        std::this_thread::sleep_for(settle);
        ReportIdleWakeups(state, program.Pid());
    }
}
BENCHMARK(BM_IdleIrmimic)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
