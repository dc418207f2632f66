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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;


// thermgate simulation, output discarded; killed at the end of the program.
class Server {
public:
    Server()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(THERMGATE_BIN), const_cast<char*>("simulation"), nullptr};
        if (posix_spawn(&pid, THERMGATE_BIN, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

Server& TheServer()
{
    static Server server;
    return server;
}

// A connected client socket, retrying while the server starts; -1 on failure.
int ConnectClient()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5524);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return s;
        }
        close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Sends the line and reads the 25-byte reply; false on failure.
bool Exchange(int s, const std::string& line)
{
    if (send(s, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return false;
    char reply[64];
    size_t got = 0;
    while (got < 25) {
        pollfd entry{s, POLLIN, 0};
        if (poll(&entry, 1, 5000) != 1)
            return false;
        ssize_t n = recv(s, reply + got, sizeof reply - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return reply[24] == '\n';
}

std::string RequestLine()
{
    // 0d 00 03 01 00 fa 00 0c 00 00 01 17
    return "0d00030100fa000c00000117\n";
}

void Report(benchmark::State& state, std::vector<double>& samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void Measure(benchmark::State& state, int restMs)
{
    if (TheServer().pid <= 0) {
        state.SkipWithError("thermgate did not start");
        return;
    }
    int s = ConnectClient();
    if (s < 0) {
        state.SkipWithError("no connection to thermgate");
        return;
    }
    const std::string line = RequestLine();
    // Warm-up: the first request of a session.
    bool ok = Exchange(s, line);
    std::vector<double> samples;
    for (auto _ : state) {
        if (restMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
        auto start = Clock::now();
        ok = ok && Exchange(s, line);
        auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed * 1e6);
    }
    close(s);
    if (!ok)
        state.SkipWithError("a request got no reply");
    Report(state, samples);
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

// utime + stime of a process in clock ticks; -1 when it cannot be read.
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
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = atol(field.c_str());
        if (n == 15)
            stime = atol(field.c_str());
    }
    return utime + stime;
}

void BM_IdleCpu(benchmark::State& state)
{
    pid_t pid = TheServer().pid;
    if (pid <= 0) {
        state.SkipWithError("thermgate did not start");
        return;
    }
    // Up and listening, no client.
    int s = ConnectClient();
    if (s < 0) {
        state.SkipWithError("no connection to thermgate");
        return;
    }
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (auto _ : state) {
        long before = CpuTicks(pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long after = CpuTicks(pid);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        double cpu = (after - before) / tick;
        state.counters["cpu_seconds"] = cpu;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_IdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
