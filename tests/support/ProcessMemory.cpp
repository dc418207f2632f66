#include "ProcessMemory.h"

#include <fstream>
#include <string>

long ResidentKilobytes(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = "VmRSS:";
    while (std::getline(file, line)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        try {
            return std::stol(line.substr(key.size()));
        } catch (...) {
            return -1;
        }
    }
    return -1;
}
