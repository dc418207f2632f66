#include "drivers/Can232Driver.h"

#include <cstring>

Can232Driver::Can232Driver() = default;

Can232Driver::~Can232Driver() = default;

bool Can232Driver::Open(const char* device)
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

bool Can232Driver::SendSetup()
{
    return AsciiCanLine::SendSetup([this](const void* bytes, int count) { return Write(bytes, count); },
                                   [this] { return SetupPause(); });
}

bool Can232Driver::ReceiveFrame(CanFrame& frame)
{
    return ReceiveBytes([&](int byte) {
        std::lock_guard<std::mutex> guard(lineLock);
        int r = line.Store(byte, AsciiCanLine::ClockMs());
        return r < AsciiCanLine::noByte && line.Interpret(r, frame);
    });
}

bool Can232Driver::SendFrame(const CanFrame& frame)
{
    if (linkLost) {
        return false;
    }
    std::lock_guard<std::mutex> guard(lineLock);
    return line.SendFrame(frame, [this](const void* bytes, int count) { return Write(bytes, count); });
}

bool Can232Driver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

bool Can232Driver::AwaitingAck()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.AwaitingAck();
}
