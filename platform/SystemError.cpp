#include "platform/SystemError.h"

#include <cstdio>
#include <cstring>

#include "platform/Console.h"

const char* SystemErrorText(int code)
{
    // strerrordesc_np answers nullptr for numbers the system does not know,
    // where strerror would make up "Unknown error N"; it also needs no
    // per-thread buffer, so the receive and the sending thread may both report.
    if (code <= 0) {
        return nullptr;
    }
    return strerrordesc_np(code);
}

std::string SystemErrorLine(int code)
{
    const char* text = SystemErrorText(code);
    if (text != nullptr) {
        return text;
    }
    return "GetLastError: " + std::to_string(code);
}

void ReportSystemError(int code)
{
    ConsolePrint(Priority::error, "%s\n", SystemErrorLine(code).c_str());
}
