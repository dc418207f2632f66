#include "ProcessMemory.h"

#include <fstream>
#include <string>

namespace {

long StatusKilobytes(const std::string& path, const std::string& field)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, field.size(), field) != 0)
            continue;
        try {
            return std::stol(line.substr(field.size()));
        } catch (...) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

long ResidentKilobytes(pid_t pid)
{
    return StatusKilobytes("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

long OwnStatusKilobytes(const char* field)
{
    return StatusKilobytes("/proc/self/status", field);
}
