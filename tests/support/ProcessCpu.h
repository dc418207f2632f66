#pragma once
// Processor time of a running program, read from /proc/<pid>/stat, for the
// benchmarks of idle load: a program that waits properly uses next to none,
// one that spins shows up as about 100 % of one core.
//
//   CpuUse use = MeasureCpuUse(program.Pid(), std::chrono::seconds(10));
//   state.counters["cpu_percent"] = use.Percent();
#include <sys/types.h>

#include <chrono>

// utime + stime of the process in seconds; negative when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

struct CpuUse {
    double cpuSeconds = 0;   // used by the process in the window; negative: unreadable
    double wallSeconds = 0;  // the window's real length
    // Of one core.
    double Percent() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
};

// Sleeps for the window and returns what the process used meanwhile.
CpuUse MeasureCpuUse(pid_t pid, std::chrono::milliseconds window);
