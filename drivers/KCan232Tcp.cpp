#include "drivers/KCan232Tcp.h"

#include <cstring>

KCan232Tcp::KCan232Tcp() = default;

KCan232Tcp::~KCan232Tcp() = default;

bool KCan232Tcp::Open(const char* device)
{
    {
        std::lock_guard<std::mutex> guard(ioLock);
        line.Reset();
    }
    heardFromDevice = false;
    cancelled = false;
    wake.Clear();
    // A rejected text keeps the earlier address, and the connect below fails.
    KCanTcpDriver::Open(device);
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

bool KCan232Tcp::SendSetup()
{
    // The lock is held for each write only, not across the pauses.
    return KAsciiCanLine::SendSetup(
        [this](const void* bytes, int count) {
            std::lock_guard<std::mutex> guard(ioLock);
            return Write(bytes, count);
        },
        [this] { return SetupPause(); });
}

bool KCan232Tcp::ReceiveFrame(KCanFrame& frame)
{
    return ReceiveLine(frame);
}

bool KCan232Tcp::SendFrame(const KCanFrame& frame)
{
    if (linkLost)
        return false;
    std::unique_lock<std::mutex> guard(ioLock);
    if (linkLost || closedByOwner)
        return false;
    return line.SendFrame(frame, [this](const void* bytes, int count) { return Write(bytes, count); });
}
