// Idle processor load of thermgate on the USB CAN adapter: the program runs
// against the fake CANAL library of the test build (which has nothing to
// deliver) and is left alone for 10 s. With nothing on the bus the receive
// thread must sleep between polls of the library instead of spinning; a
// spinning receive loop shows up here as about 100 % of one core.
//
// Counters: cpu_percent (of one core, over the idle window) and cpu_seconds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int idleSeconds = 10;

// The fake library is built next to the programs: <build>/bin/thermgate,
// <build>/fakecanal/libusb2can.so.
std::string FakeLibraryFolder()
{
    std::string bin = THERMGATE_BIN;
    std::string build = bin.substr(0, bin.rfind('/'));
    build = build.substr(0, build.rfind('/'));
    return build + "/fakecanal";
}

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

class Thermgate {
public:
    bool Start(const std::string& device)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && strncmp(*e, "FAKECANAL_LOG=", 14) != 0)
                env.push_back(*e);
        }
        env.push_back("LD_LIBRARY_PATH=" + FakeLibraryFolder());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = THERMGATE_BIN;
        char* argv[] = {path.data(), const_cast<char*>(device.c_str()), nullptr};

        int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        output = fds[0];
        return rc == 0;
    }

    // Reads the program's output until text appears or timeoutMs pass.
    bool WaitFor(const std::string& text, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (seen.find(text) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                return false;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buffer[512];
            ssize_t n = read(output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    ~Thermgate()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (output >= 0)
            close(output);
    }

    pid_t pid = -1;
    int output = -1;
    std::string seen;
};

void BM_ThermgateIdleOnUsbAdapter(benchmark::State& state)
{
    for (auto _ : state) {
        Thermgate program;
        if (!program.Start("ED012345") || !program.WaitFor("server established", 60000)) {
            state.SkipWithError(("thermgate did not start on the fake library: " + program.seen).c_str());
            return;
        }
        long before = CpuTicks(program.pid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        long after = CpuTicks(program.pid);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        double cpu = static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["cpu_seconds"] = cpu;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
    }
}
BENCHMARK(BM_ThermgateIdleOnUsbAdapter)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
