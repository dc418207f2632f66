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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The virtual adapter and controllers of the tests, compiled in here.
#include "tests/support/VirtualControllers.cpp"
#include "tests/support/AsciiAdapterProtocol.cpp"
#include "tests/support/VirtualTcpAdapter.cpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A read of element 0x000C at 0x180 from the PC side, as a text line.
const std::string readLine = "0d00030100fa000c00000117\n";
// Its answer: 0x180 reports the value 0x0045.
const std::string answerLine = "03000d0200fa000c0045015d\n";

long CpuTicks(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = atol(field.c_str());
        if (n == 15)
            stime = atol(field.c_str());
    }
    return utime + stime;
}

// thermgate on the virtual adapter, output discarded.
class Gateway {
public:
    Gateway()
        : adapter(bus)
    {
        bus.Add(0x180, {{0x000C, 0x0045}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
    }

    bool Start()
    {
        if (!adapter.Start())
            return false;
        std::string device = adapter.Address();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(THERMGATE_BIN), device.data(), nullptr};
        if (posix_spawn(&pid, THERMGATE_BIN, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid > 0;
    }

    // Waits until this server listens, then connects to its port.
    bool Connect()
    {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Output().find("server established") == std::string::npos) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (Clock::now() < deadline) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(5524);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Sends the read and waits for the reply line; milliseconds, or -1 when
    // no reply or another one than the controller's answer came.
    double Exchange()
    {
        auto sent = Clock::now();
        if (send(fd, readLine.data(), readLine.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(readLine.size()))
            return -1;
        std::string reply;
        while (reply.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return -1;
            char buffer[64];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return -1;
            reply.append(buffer, static_cast<size_t>(n));
        }
        if (reply != answerLine)
            return -1;
        return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    }

    std::string Output() const
    {
        std::ifstream file(outputPath);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    ~Gateway()
    {
        unlink(outputPath.c_str());
        if (fd >= 0)
            close(fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }

    VirtualControllers bus;
    VirtualTcpAdapter adapter;
    std::string outputPath = "/tmp/bus_bench_" + std::to_string(getpid()) + ".txt";
    pid_t pid = -1;
    int fd = -1;
};

void BM_BusReadLatency(benchmark::State& state)
{
    Gateway gateway;
    if (!gateway.Start() || !gateway.Connect()) {
        std::string why = "thermgate did not come up on the virtual adapter: " + gateway.Output();
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        double ms = gateway.Exchange();
        if (ms < 0) {
            state.SkipWithError("no answer");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
}
BENCHMARK(BM_BusReadLatency)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BusIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Gateway gateway;
        if (!gateway.Start() || !gateway.Connect()) {
            std::string why = "thermgate did not come up on the virtual adapter: " + gateway.Output();
            state.SkipWithError(why.c_str());
            return;
        }
        // The client goes away again; the server idles on the quiet bus.
        close(gateway.fd);
        gateway.fd = -1;
        long before = CpuTicks(gateway.pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long after = CpuTicks(gateway.pid);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        double cpu = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["cpu_seconds"] = cpu;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_BusIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
