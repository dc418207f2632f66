#pragma once
// Resident memory of a running program, read from /proc/<pid>/status
// (VmRSS), for the tests and benchmarks that bound what peers can make a
// program hold.
//
//   EXPECT_LT(ResidentKilobytes(server->Pid()), 32 * 1024);
#include <sys/types.h>

// VmRSS in kilobytes; negative when it cannot be read.
long ResidentKilobytes(pid_t pid);
// One kilobyte figure of this process's own status ("VmRSS:", "VmHWM:");
// negative when it cannot be read.
long OwnStatusKilobytes(const char* field);
