#include "drivers/Can232Driver.h"

#include <cstring>

Can232Driver::Can232Driver() = default;

Can232Driver::~Can232Driver() = default;

bool Can232Driver::Open(const char* device)
{
    {
        MutexLock guard(lineLock);
        line.Reset();
    }
    heardFromDevice = false;
    port.SetBaudRate(115200);
    port.SetStopBits(0);
    port.SetParity(0);
    port.SetDtrControl(1);
    port.SetRtsControl(true);
    TakeDeviceText(device);
    if (!OpenPort()) {
        return false;
    }
    SendSetup();
    return true;
}

bool Can232Driver::SendSetup()
{
    return AsciiCanLine::SendSetup([this](const void* bytes, int count) { return port.Write(bytes, count); },
                                   [this] { return SetupPause(); });
}

bool Can232Driver::ReceiveFrame(CanFrame& frame)
{
    return ReceiveBytes([&](int byte) {
        MutexLock guard(lineLock);
        int r = line.Store(byte, AsciiCanLine::ClockMs());
        return r < AsciiCanLine::noByte && line.Interpret(r, frame);
    });
}

bool Can232Driver::SendFrame(const CanFrame& frame)
{
    if (IsLinkLost()) {
        return false;
    }
    MutexLock guard(lineLock);
    return line.SendFrame(frame, [this](const void* bytes, int count) { return port.Write(bytes, count); });
}

bool Can232Driver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

bool Can232Driver::AwaitingAck()
{
    MutexLock guard(lineLock);
    return line.AwaitingAck();
}

std::string Can232Driver::SilenceAdvice() const
{
    if (HeardFromDevice())
        return {};
    return std::string("no answer from the adapter on ") + DeviceName() +
           " to its set-up commands: check that this is the adapter's port and that the adapter runs at 115200 baud";
}
