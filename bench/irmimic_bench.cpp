// irmimic on a pseudo-terminal: how quickly a request is answered, and how
// much processor time it takes while the line is quiet.
//
// BM_IrmimicReplyLatency: time from the last byte of a request written to
// the master side until the first byte of the reply is read there. The
// receive thread polls the line about every 2 ms and the main loop the ring
// every 1 ms, so a few milliseconds are expected. Counters: median_ms, p95_ms.
//
// BM_IrmimicIdleCpu: processor time of the program over 10 s without
// traffic. Counters: cpu_percent (of one core), cpu_seconds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A read of element 0x000C at 0x180 from the PC side (the built-in table has it).
const uint8_t readRequest[12] = {0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x17};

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
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = atol(field.c_str());
        if (n == 15)
            stime = atol(field.c_str());
    }
    return utime + stime;
}

// irmimic on a fresh pseudo-terminal; the bench keeps the master side.
class Irmimic {
public:
    bool Start()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0)
            return false;
        keeper = open(name, O_RDWR | O_NOCTTY);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string path = IRMIMIC_BIN;
        char* argv[] = {path.data(), name, nullptr};
        int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid = -1;
            return false;
        }
        // Ready once the port carries the optical line's speed.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        termios t{};
        while (!(tcgetattr(keeper, &t) == 0 && cfgetospeed(&t) == B2400)) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }

    // Writes the request and waits for the whole 12-byte reply; the time from
    // the end of the write to the first reply byte, or a negative value.
    double Exchange()
    {
        if (write(master, readRequest, sizeof readRequest) != static_cast<ssize_t>(sizeof readRequest))
            return -1;
        auto sent = Clock::now();
        double first = -1;
        size_t got = 0;
        while (got < 12) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return -1;
            uint8_t buffer[64];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                return -1;
            if (first < 0)
                first = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            got += static_cast<size_t>(n);
        }
        return first;
    }

    ~Irmimic()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (keeper >= 0)
            close(keeper);
        if (master >= 0)
            close(master);
    }

    pid_t pid = -1;
    int master = -1;
    int keeper = -1;
};

void BM_IrmimicReplyLatency(benchmark::State& state)
{
    Irmimic program;
    if (!program.Start()) {
        state.SkipWithError("irmimic did not start on the pseudo-terminal");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        double ms = program.Exchange();
        if (ms < 0) {
            state.SkipWithError("no reply");
            return;
        }
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["p95_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
}
BENCHMARK(BM_IrmimicReplyLatency)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IrmimicIdleCpu(benchmark::State& state)
{
    for (auto _ : state) {
        Irmimic program;
        if (!program.Start()) {
            state.SkipWithError("irmimic did not start on the pseudo-terminal");
            return;
        }
        long before = CpuTicks(program.pid);
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long after = CpuTicks(program.pid);
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        double cpu = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["cpu_seconds"] = cpu;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_IrmimicIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
