// thermgate on an ASCII CAN adapter (network and serial), as a PC client sees
// it. The adapter is the tests' virtual one (on loopback, or on a
// pseudo-terminal), answering every read at once, so the time measured is the
// gateway's own share; on a real bus at 20 kbit/s the two CAN frames of a
// read add about 13 ms on top.
//
// BM_BusReadLatency (network adapter), BM_SerialBusReadLatency (serial
// adapter): one read request from the client's send to the reply's arrival.
// The server rests 50 ms after every reply, so the client waits 60 ms before
// each request. Beside them the adapter's own round trip is measured on a
// second adapter of the same kind, talked to directly over the same
// transport (the read's frame line out, its acknowledgement and the answer
// line back); added_median_ms is the gateway's median minus the adapter's:
// what the gateway adds to a forwarded read. The direct exchanges keep the
// same 60 ms pause before each, so both sides start from threads and
// processors that have gone idle, as they do in use (adapter_median_ms);
// adapter_hot_median_ms is the direct round trip back to back, for
// comparison. A read that got the negative
// reply is counted in missed_reads and not timed. Counters: median_ms, p95_ms,
// adapter_median_ms, adapter_hot_median_ms, added_median_ms, missed_reads.
// BM_SocketCanReadLatency: the same on a kernel CAN interface, stood in
// for by the tests' preload library and virtual interface: the adapter's
// round trip is then one record out and the answer's record back on a
// packet socket.
// BM_BusIdleCpu: processor time of thermgate over 10 s on a quiet bus (the
// adapter connected, no traffic). Counters: cpu_percent (of one core),
// cpu_seconds.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchCounters.h"
#include "GatewayBench.h"
#include "drivers/SocketCanFrame.h"
#include "support/CanPreload.h"
#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"
#include "support/TelegramClient.h"
#include "support/VirtualControllers.h"
#include "support/VirtualPtyAdapter.h"
#include "support/VirtualSocketCan.h"
#include "support/VirtualTcpAdapter.h"

namespace {

using Clock = BenchClock;

// A kernel CAN interface, stood in for by a virtual one behind the preload
// library.
struct SocketCan {};

// A folder of its own for the interface's socket and state file.
class CanFolder {
public:
    CanFolder()
    {
        char name[] = "/tmp/thermgate-bench-can.XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~CanFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    CanFolder(const CanFolder&) = delete;
    CanFolder& operator=(const CanFolder&) = delete;

    std::string path;
};

}  // namespace

// The templates' versions for the kernel CAN interface, beside the adapters'
// (GatewayBench.h).
template <>
class Gateway<SocketCan> {
public:
    Gateway() : peer(bus) { AddControllers(bus); }

    bool Start()
    {
        std::string peerPath = folder.path + "/peer";
        std::string statePath = folder.path + "/state";
        if (folder.path.empty() || !peer.Listen(peerPath) || !WriteCanState(statePath, "up"))
            return false;
        program = std::make_unique<ProgramUnderTest>(THERMGATE_BIN, std::vector<std::string>{"--port", "0", "can0"},
                                                     CanPreloadEnvironment(peerPath, statePath));
        return program->Start() && program->WaitForOutput("server established: ", 30000) && program->IsRunning() &&
               client.Connect(EstablishedPort(program->Output()));
    }

    double Exchange()
    {
        auto sent = Clock::now();
        lastReply = client.Request(readLine, 5000);
        if (lastReply != answerLine)
            return -1;
        return MsSince(sent);
    }

    std::string Output() const { return program ? program->Output() : std::string(); }

    CanFolder folder;
    VirtualControllers bus;
    VirtualSocketCan peer;
    std::unique_ptr<ProgramUnderTest> program;
    TelegramClient client;
    std::string lastReply;
};

// The virtual interface's own round trip: the read's record out on a packet
// socket, the answer's record back.
template <>
std::vector<double> AdapterRoundTrips<SocketCan>(int runs, std::chrono::milliseconds pause)
{
    VirtualControllers bus;
    AddControllers(bus);
    VirtualSocketCan peer(bus);
    CanFolder folder;
    std::vector<double> samples;
    std::string path = folder.path + "/peer";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (folder.path.empty() || path.size() >= sizeof address.sun_path || !peer.Listen(path))
        return samples;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return samples;
    CanFrame read = VirtualControllers::MakeRead(0x680, 0x180, 0x000C);
    uint8_t record[canRecordSize];
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && EncodeCanRecord(read, record)) {
        for (int i = 0; i < runs; ++i) {
            std::this_thread::sleep_for(pause);
            auto sent = Clock::now();
            uint8_t answer[canRecordSize];
            pollfd entry{fd, POLLIN, 0};
            if (send(fd, record, sizeof record, MSG_NOSIGNAL) != ssize_t(sizeof record) || poll(&entry, 1, 5000) != 1 ||
                recv(fd, answer, sizeof answer, 0) != ssize_t(sizeof answer)) {
                samples.clear();
                break;
            }
            samples.push_back(MsSince(sent));
        }
    }
    close(fd);
    return samples;
}

namespace {

template <class Adapter>
void MeasureReadLatency(benchmark::State& state)
{
    Gateway<Adapter> gateway;
    if (!gateway.Start()) {
        std::string why = "thermgate did not come up on the virtual adapter: " + gateway.Output();
        state.SkipWithError(why.c_str());
        return;
    }
    // A read the gateway gives up on (its wait for the answer is short, and
    // the machine may be loaded) is counted, not timed.
    std::vector<double> latencies;
    int missed = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(exchangePause);
        double ms = gateway.Exchange();
        if (ms < 0) {
            ++missed;
            state.SetIterationTime(0);
            continue;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    if (latencies.empty()) {
        std::string why = "no answer but \"" + gateway.lastReply + "\" from thermgate: " + gateway.Output();
        state.SkipWithError(why.c_str());
        return;
    }
    state.counters["missed_reads"] = missed;
    std::vector<double> adapterSamples = AdapterRoundTrips<Adapter>(200, exchangePause);
    std::vector<double> hotSamples = AdapterRoundTrips<Adapter>(200, std::chrono::milliseconds(0));
    if (adapterSamples.empty() || hotSamples.empty()) {
        state.SkipWithError("the adapter's own round trip could not be measured");
        return;
    }
    ReportLatency(state, latencies, "ms", 95);
    state.counters["adapter_median_ms"] = Median(adapterSamples);
    state.counters["adapter_hot_median_ms"] = Median(hotSamples);
    state.counters["added_median_ms"] = Median(latencies) - Median(adapterSamples);
}

void BM_BusReadLatency(benchmark::State& state)
{
    MeasureReadLatency<VirtualTcpAdapter>(state);
}
BENCHMARK(BM_BusReadLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SerialBusReadLatency(benchmark::State& state)
{
    MeasureReadLatency<VirtualPtyAdapter>(state);
}
BENCHMARK(BM_SerialBusReadLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SocketCanReadLatency(benchmark::State& state)
{
    MeasureReadLatency<SocketCan>(state);
}
BENCHMARK(BM_SocketCanReadLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BusIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Gateway<VirtualTcpAdapter> gateway;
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
