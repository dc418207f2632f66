#include "drivers/KCan232.h"

#include <cstring>

#include "platform/Sleep.h"

KCan232::KCan232() = default;

KCan232::~KCan232() = default;

bool KCan232::Open(const char* device)
{
    {
        std::lock_guard<std::mutex> guard(lineLock);
        line.Reset();
    }
    SetBaudRate(115200);
    SetStopBits(0);
    SetParity(0);
    SetDtrControl(1);
    SetRtsControl(true);
    TakeDeviceText(device);
    if (!KComm::Open()) {
        return false;
    }
    KAsciiCanLine::SendSetup([this](const void* bytes, int count) { return Write(bytes, count); });
    return true;
}

bool KCan232::ReceiveFrame(KCanFrame& frame)
{
    for (;;) {
        int r = ReadLineByte();
        if (r == comm_no_byte) {
            SleepMs(1);
            return false;
        }
        if (r > comm_no_byte) {
            continue;
        }
        std::lock_guard<std::mutex> guard(lineLock);
        if (line.Interpret(r, frame)) {
            return true;
        }
    }
}

bool KCan232::SendFrame(const KCanFrame& frame)
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.SendFrame(frame, [this](const void* bytes, int count) { return Write(bytes, count); });
}

bool KCan232::SendTelegram(const ComfortTelegram&)
{
    return false;
}

bool KCan232::AwaitingAck()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.AwaitingAck();
}
