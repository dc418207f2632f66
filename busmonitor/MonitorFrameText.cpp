#include "busmonitor/MonitorFrameText.h"

#include <cstdio>

std::string MonitorFrameMessage(const CanFrame& frame, int64_t seconds, int32_t microseconds)
{
    char text[96];
    const bool extended = (frame.canId & id_extended) != 0;
    int at = std::snprintf(text, sizeof text, extended ? " < frame %08X %lld.%06d " : " < frame %03X %lld.%06d ",
                           static_cast<unsigned>(frame.canId & (extended ? 0x1FFFFFFFu : 0x7FFu)),
                           static_cast<long long>(seconds), static_cast<int>(microseconds));
    const bool remote = (frame.canId & id_remote) != 0;
    const int length = remote || frame.length < 0 ? 0 : (frame.length > 8 ? 8 : frame.length);
    for (int i = 0; i < length; ++i)
        at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", frame.data[i]);
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " >");
    return text;
}
