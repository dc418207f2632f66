#include "drivers/Can232TcpDriver.h"

#include <cstring>

Can232TcpDriver::Can232TcpDriver() = default;

Can232TcpDriver::~Can232TcpDriver() = default;

bool Can232TcpDriver::Open(const char* device)
{
    {
        MutexLock guard(ioLock);
        line.Reset();
    }
    heardFromDevice = false;
    cancelled = false;
    wake.Clear();
    // A rejected text keeps the earlier address, and the connect below fails.
    TcpCanDriver::Open(device);
    {
        MutexLock guard(ioLock);
        if (!ConnectNow())
            return false;
        // A new connection: a Close before this Open no longer ends its set-up.
        closedByOwner = false;
    }
    SendSetup();
    LinkUp();
    link.Reset();
    return true;
}

bool Can232TcpDriver::SendSetup()
{
    // The lock is held for each write only, not across the pauses.
    return AsciiCanLine::SendSetup(
        [this](const void* bytes, int count) {
            MutexLock guard(ioLock);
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
    if (IsLinkLost())
        return false;
    MutexLock guard(ioLock);
    if (IsLinkLost() || closedByOwner)
        return false;
    return line.SendFrame(frame, [this](const void* bytes, int count) {
        // Called by the line's send, within this lock.
        ioLock.AssertHeld();
        return Write(bytes, count);
    });
}

std::string Can232TcpDriver::SilenceAdvice() const
{
    if (HeardFromDevice())
        return {};
    return std::string("no answer from the adapter at ") + DeviceName() +
           " to its set-up commands: check that this address and port are the adapter's ASCII CAN port";
}
