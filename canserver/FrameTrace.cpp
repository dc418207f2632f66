#include "canserver/FrameTrace.h"

#include <string>

#include "can/FrameText.h"

void PrintTraceLine(const CanFrame& frame, Priority priority, const char* before)
{
    char line[256];
    FormatTraceLine(frame, line);
    std::string text(before);
    text += line;
    ConsoleWrite(priority, text.data(), text.size());
}
