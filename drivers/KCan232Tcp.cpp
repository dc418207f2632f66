#include "drivers/KCan232Tcp.h"

#include <cstring>

#include "platform/Sleep.h"

namespace {
constexpr int maxBytesPerCall = 512;
}

KCan232Tcp::KCan232Tcp() = default;

KCan232Tcp::~KCan232Tcp() = default;

bool KCan232Tcp::Open(const char* device)
{
    {
        std::lock_guard<std::mutex> guard(ioLock);
        line.Reset();
    }
    // A rejected text keeps the earlier address, and the connect below fails.
    KCanTcpDriver::Open(device);
    {
        std::lock_guard<std::mutex> guard(ioLock);
        if (!ConnectNow())
            return false;
    }
    SendSetup();
    LinkUp();
    return true;
}

void KCan232Tcp::SendSetup()
{
    // The lock is held for each write only, not across the pauses.
    KAsciiCanLine::SendSetup([this](const void* bytes, int count) {
        std::lock_guard<std::mutex> guard(ioLock);
        return Write(bytes, count);
    });
}

bool KCan232Tcp::ReceiveFrame(KCanFrame& frame)
{
    if (linkLost) {
        Recover();
        return false;
    }
    std::unique_lock<std::mutex> guard(ioLock);
    bool readSome = false;
    // Bounded, so that a flood of noise cannot keep a send waiting.
    for (int n = 0; n < maxBytesPerCall; ++n) {
        int r = NextByte();
        if (r == KAsciiCanLine::noByte)
            break;
        readSome = true;
        if (line.Feed(static_cast<uint8_t>(r), KAsciiCanLine::ClockMs(), frame))
            return true;
    }
    // More bytes may follow at once: only an empty poll pauses.
    if (!readSome && !linkLost)
        Idle(guard);
    return false;
}

bool KCan232Tcp::SendFrame(const KCanFrame& frame)
{
    if (linkLost)
        return false;
    std::unique_lock<std::mutex> guard(ioLock);
    if (linkLost || closedByOwner)
        return false;
    bool sent = line.SendFrame(frame, [this](const void* bytes, int count) { return Write(bytes, count); });
    guard.unlock();
    // The answer is due soon: end the receive side's idle pause.
    wake.notify_one();
    return sent;
}
