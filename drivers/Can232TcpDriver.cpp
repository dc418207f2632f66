#include "drivers/Can232TcpDriver.h"

#include <cstring>

Can232TcpDriver::Can232TcpDriver() = default;

Can232TcpDriver::~Can232TcpDriver() = default;

bool Can232TcpDriver::Open(const char* device)
{
    {
        std::lock_guard<std::mutex> guard(ioLock);
        line.Reset();
    }
    heardFromDevice = false;
    cancelled = false;
    wake.Clear();
    // A rejected text keeps the earlier address, and the connect below fails.
    TcpCanDriver::Open(device);
    {
        std::lock_guard<std::mutex> guard(ioLock);
        if (!ConnectNow())
            return false;
        // A new connection: a Close before this Open no longer ends its set-up.
        closedByOwner = false;
    }
    SendSetup();
    LinkUp();
    return true;
}

bool Can232TcpDriver::SendSetup()
{
    // The lock is held for each write only, not across the pauses.
    return AsciiCanLine::SendSetup(
        [this](const void* bytes, int count) {
            std::lock_guard<std::mutex> guard(ioLock);
            return Write(bytes, count);
        },
        [this] { return SetupPause(); });
}

bool Can232TcpDriver::ReceiveFrame(CanFrame& frame)
{
    return ReceiveLine(frame);
}

bool Can232TcpDriver::SendFrame(const CanFrame& frame)
{
    if (linkLost)
        return false;
    std::unique_lock<std::mutex> guard(ioLock);
    if (linkLost || closedByOwner)
        return false;
    return line.SendFrame(frame, [this](const void* bytes, int count) { return Write(bytes, count); });
}
