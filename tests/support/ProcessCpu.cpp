#include "ProcessCpu.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks: the fields are counted after it.
    size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = -1, stime = -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = atol(field.c_str());
        if (n == 15)
            stime = atol(field.c_str());
    }
    if (utime < 0 || stime < 0)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

CpuUse MeasureCpuUse(pid_t pid, std::chrono::milliseconds window)
{
    double before = ProcessCpuSeconds(pid);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    double after = ProcessCpuSeconds(pid);
    CpuUse use;
    use.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    use.cpuSeconds = before < 0 || after < 0 ? -1 : after - before;
    return use;
}
