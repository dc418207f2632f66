#include "drivers/KCan232.h"

#include <cstring>

KCan232::KCan232() = default;

KCan232::~KCan232() = default;

bool KCan232::Open(const char* device)
{
    {
        std::lock_guard<std::mutex> guard(lineLock);
        line.Reset();
    }
    heardFromDevice = false;
    SetBaudRate(115200);
    SetStopBits(0);
    SetParity(0);
    SetDtrControl(1);
    SetRtsControl(true);
    TakeDeviceText(device);
    if (!OpenPort()) {
        return false;
    }
    SendSetup();
    return true;
}

bool KCan232::SendSetup()
{
    return KAsciiCanLine::SendSetup([this](const void* bytes, int count) { return Write(bytes, count); },
                                    [this] { return SetupPause(); });
}

bool KCan232::ReceiveFrame(KCanFrame& frame)
{
    return ReceiveBytes([&](int byte) {
        std::lock_guard<std::mutex> guard(lineLock);
        int r = line.Store(byte, KAsciiCanLine::ClockMs());
        return r < KAsciiCanLine::noByte && line.Interpret(r, frame);
    });
}

bool KCan232::SendFrame(const KCanFrame& frame)
{
    if (linkLost) {
        return false;
    }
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
