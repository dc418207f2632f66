#pragma once
// Wake-ups of an idle program, thread by thread: every time a thread is put
// back on a processor after waiting counts as a context switch in
// /proc/<pid>/task/<tid>/status (voluntary_ctxt_switches plus
// nonvoluntary_ctxt_switches). A thread that blocks until something happens
// shows next to none; one that sleeps and looks shows its rate of looking.
//
// The reference is a process of the benchmark's own that blocks in poll() on
// a pipe nobody writes: what the system does to a perfectly idle process
// (about zero), measured in the same window as the program.
//
//   PollingReference reference;
//   QuietWindow window({program.Pid(), reference.Pid()});
//   std::this_thread::sleep_for(std::chrono::seconds(10));
//   window.Close();
//   ReportQuietWindow(state, window);
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessCpu.h"

// A child that blocks in poll() until it is killed.
class PollingReference {
public:
    PollingReference()
    {
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and _exit.
            pollfd entry{fds[0], POLLIN, 0};
            for (;;)
                poll(&entry, 1, -1);
        }
    }
    ~PollingReference()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    PollingReference(const PollingReference&) = delete;
    PollingReference& operator=(const PollingReference&) = delete;

    pid_t Pid() const { return pid; }

private:
    int fds[2] = {-1, -1};
    pid_t pid = -1;
};

struct ThreadSwitches {
    std::string name;  // comm
    long switches = 0;
};

// The context switches of every thread of the process, by thread id.
inline std::map<long, ThreadSwitches> SampleThreads(pid_t pid)
{
    std::map<long, ThreadSwitches> threads;
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string task = folder + "/" + entry->d_name;
        ThreadSwitches sample;
        std::ifstream(task + "/comm") >> sample.name;
        std::ifstream status(task + "/status");
        std::string line;
        bool seen = false;
        while (std::getline(status, line)) {
            for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
                if (line.rfind(key, 0) == 0) {
                    sample.switches += atol(line.c_str() + strlen(key));
                    seen = true;
                }
            }
        }
        if (seen)
            threads[atol(entry->d_name)] = sample;
    }
    closedir(dir);
    return threads;
}

struct ProcessWakeups {
    double maxPerSecond = 0;  // of the busiest thread
    double sumPerSecond = 0;  // of all threads
    double cpuPercent = 0;    // of one core
    std::string perThread;    // "name/tid rate, ..." busiest first
    int threads = 0;
    bool ok = false;
};

// Samples processes at its start and at Close.
class QuietWindow {
public:
    explicit QuietWindow(std::vector<pid_t> processes) : pids(std::move(processes))
    {
        for (pid_t pid : pids) {
            before.push_back(SampleThreads(pid));
            cpuBefore.push_back(ProcessCpuSeconds(pid));
        }
        start = std::chrono::steady_clock::now();
    }

    // The rates of each process, in the order given.
    std::vector<ProcessWakeups> Close()
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<ProcessWakeups> result;
        for (size_t i = 0; i < pids.size(); ++i) {
            std::map<long, ThreadSwitches> after = SampleThreads(pids[i]);
            double cpu = ProcessCpuSeconds(pids[i]);
            ProcessWakeups w;
            w.ok = !after.empty() && cpu >= 0 && cpuBefore[i] >= 0 && seconds > 0;
            if (!w.ok) {
                result.push_back(w);
                continue;
            }
            w.cpuPercent = 100.0 * (cpu - cpuBefore[i]) / seconds;
            std::vector<std::pair<double, std::string>> rates;
            for (const auto& [tid, sample] : after) {
                auto earlier = before[i].find(tid);
                long base = earlier == before[i].end() ? 0 : earlier->second.switches;  // a thread born meanwhile
                double rate = (sample.switches - base) / seconds;
                w.maxPerSecond = std::max(w.maxPerSecond, rate);
                w.sumPerSecond += rate;
                char text[96];
                snprintf(text, sizeof text, "%s/%ld %.1f", sample.name.c_str(), tid, rate);
                rates.emplace_back(rate, text);
            }
            std::sort(rates.rbegin(), rates.rend());
            for (const auto& r : rates)
                w.perThread += (w.perThread.empty() ? "" : ", ") + r.second;
            w.threads = static_cast<int>(after.size());
            result.push_back(w);
        }
        wallSeconds = seconds;
        return result;
    }

    double wallSeconds = 0;

private:
    std::vector<pid_t> pids;
    std::vector<std::map<long, ThreadSwitches>> before;
    std::vector<double> cpuBefore;
    std::chrono::steady_clock::time_point start;
};

// Leaves the program (and a polling reference beside it) alone for the
// window, one iteration of manual time. Counters: wakeups_max_per_s (the
// busiest thread), wakeups_sum_per_s, threads, cpu_percent, and the same
// of the reference with ref_ in front; the label names every thread
// (comm/tid) with its rate, busiest first.
inline void ReportIdleWakeups(benchmark::State& state, pid_t pid,
                              std::chrono::milliseconds window = std::chrono::seconds(10))
{
    PollingReference reference;
    if (reference.Pid() <= 0) {
        state.SkipWithError("no reference process");
        return;
    }
    QuietWindow quiet({pid, reference.Pid()});
    std::this_thread::sleep_for(window);
    std::vector<ProcessWakeups> rates = quiet.Close();
    if (!rates[0].ok || !rates[1].ok) {
        state.SkipWithError("the threads' context switches could not be read");
        return;
    }
    state.SetIterationTime(quiet.wallSeconds);
    state.counters["wakeups_max_per_s"] = rates[0].maxPerSecond;
    state.counters["wakeups_sum_per_s"] = rates[0].sumPerSecond;
    state.counters["threads"] = rates[0].threads;
    state.counters["cpu_percent"] = rates[0].cpuPercent;
    state.counters["ref_wakeups_max_per_s"] = rates[1].maxPerSecond;
    state.counters["ref_cpu_percent"] = rates[1].cpuPercent;
    state.SetLabel(rates[0].perThread);
}
