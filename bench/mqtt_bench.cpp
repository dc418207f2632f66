// thermgate-mqtt between a real broker (mosquitto on a free loopback port)
// and thermgate in simulation.
//
// BM_Bridge100ElementsAt60s: 100 elements of one controller, each read every
// 60 s, for a window of 30 s after the start. Counters: requests_per_s that
// reached the server (the bridge's count at its end over its running time;
// one request outstanding at a time, so each it sent reached the server),
// and the wake-ups and processor time of the bridge in the window
// (ThreadWakeups.h) beside a reference that blocks.
// BM_BridgeIdleBetweenPolls: one element read once an hour: the bridge
// between two polls, for 10 s.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ThreadWakeups.h"
#include "dictionary/ElementIndex.h"
#include "scan/ScanData.h"
#include "support/EstablishedPort.h"
#include "support/ProgramUnderTest.h"

namespace {

constexpr auto settle = std::chrono::milliseconds(1000);

uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The first count element indices that the simulated controller 0x180 has
// and the element table knows.
std::vector<uint16_t> SimulatedIndices(size_t count)
{
    std::vector<uint16_t> indices;
    for (const scan_data& row : scan_data_table) {
        if (row.canId == 0x180 && ElementRow(row.index) >= 0 && indices.size() < count &&
            (indices.empty() || indices.back() != row.index))
            indices.push_back(row.index);
    }
    return indices;
}

struct Rig {
    std::filesystem::path folder;
    std::unique_ptr<ProgramUnderTest> broker;
    std::unique_ptr<ProgramUnderTest> server;
    std::unique_ptr<ProgramUnderTest> bridge;
    std::string failure;

    ~Rig() { std::filesystem::remove_all(folder); }

    bool Start(const std::vector<uint16_t>& indices, int intervalSeconds)
    {
        folder = std::filesystem::temp_directory_path() / ("mqtt_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const uint16_t brokerPort = FreeLoopbackPort();
        const std::string brokerConfig = (folder / "mosquitto.conf").string();
        std::ofstream(brokerConfig) << "listener " << brokerPort << " 127.0.0.1\nallow_anonymous true\n"
                                    << "persistence false\nlog_dest stderr\n";
        broker = std::make_unique<ProgramUnderTest>(MOSQUITTO_BIN, std::vector<std::string>{"-c", brokerConfig});
        if (!broker->Start() || !broker->WaitForOutput(" running", 60000)) {
            failure = "mosquitto did not start: " + broker->Output();
            return false;
        }
        server = std::make_unique<ProgramUnderTest>(THERMGATE_BIN,
                                                    std::vector<std::string>{"--port", "0", "simulation"});
        if (!server->Start() || !server->WaitForOutput("server established: ", 60000)) {
            failure = "thermgate did not start: " + server->Output();
            return false;
        }
        const std::string config = (folder / "mqtt.toml").string();
        std::ofstream file(config);
        file << "gateway = \"bench\"\n[server]\nport = " << EstablishedPort(server->Output())
             << "\n[mqtt]\nport = " << brokerPort << "\n";
        for (uint16_t index : indices)
            file << "[[element]]\ncontroller = 0x180\nelement = " << index << "\ninterval = " << intervalSeconds
                 << "\n";
        file.close();
        bridge = std::make_unique<ProgramUnderTest>(THERMGATE_MQTT_BIN, std::vector<std::string>{"--config", config});
        if (!bridge->Start() || !bridge->WaitForOutput("connected to MQTT broker", 60000)) {
            failure = "thermgate-mqtt did not start: " + bridge->Output();
            return false;
        }
        return true;
    }

    // Ends the bridge; the requests it counted, or -1.
    long StopBridge()
    {
        const std::string marker = "stopping after ";
        if (!bridge->SendSignal(SIGTERM) || bridge->WaitForExit(60000) != 0)
            return -1;
        const std::string output = bridge->Output();
        const size_t at = output.find(marker);
        return at == std::string::npos ? -1 : std::stol(output.substr(at + marker.size()));
    }
};

void BM_Bridge100ElementsAt60s(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        const auto started = std::chrono::steady_clock::now();
        if (!rig.Start(SimulatedIndices(100), 60)) {
            state.SkipWithError(rig.failure.c_str());
            return;
        }
        std::this_thread::sleep_for(settle);
        ReportIdleWakeups(state, rig.bridge->Pid(), std::chrono::seconds(30));
        const long requests = rig.StopBridge();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (requests < 0) {
            state.SkipWithError("thermgate-mqtt did not report its requests");
            return;
        }
        state.counters["requests"] = static_cast<double>(requests);
        state.counters["requests_per_s"] = static_cast<double>(requests) / seconds;
    }
}
BENCHMARK(BM_Bridge100ElementsAt60s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_BridgeIdleBetweenPolls(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.Start(SimulatedIndices(1), 3600)) {
            state.SkipWithError(rig.failure.c_str());
            return;
        }
        // The first read, then the server's idle drop of the session.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ReportIdleWakeups(state, rig.bridge->Pid());
    }
}
BENCHMARK(BM_BridgeIdleBetweenPolls)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
