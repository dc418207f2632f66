#include "drivers/KCanCommDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

KCanCommDriver::KCanCommDriver() = default;

KCanCommDriver::~KCanCommDriver()
{
    KComm::Close();
}

void KCanCommDriver::Close()
{
    KComm::Close();
}

bool KCanCommDriver::IsOpen()
{
    // A lost port is being reopened: the driver is still in use.
    return linkLost || KComm::IsOpen();
}

bool KCanCommDriver::ReceiveFrame(KCanFrame&)
{
    return false;
}

bool KCanCommDriver::SendFrame(const KCanFrame&)
{
    return false;
}

bool KCanCommDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

void KCanCommDriver::SetIdleLimit(int ms)
{
    idleLimit = std::max(1, std::min(ms, idleLimitMs));
}

void KCanCommDriver::CancelReceive()
{
    cancelled = true;
    cancelEvent.Signal();
}

int KCanCommDriver::LineLength()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.Length();
}

int32_t KCanCommDriver::ByteTimeout()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.ByteTimeout();
}

void KCanCommDriver::SetByteTimeout(int32_t ms)
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.SetByteTimeout(ms);
}

void KCanCommDriver::ClearLine()
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.Clear();
}

bool KCanCommDriver::OpenPort()
{
    cancelled = false;
    cancelEvent.Clear();
    linkLost = false;
    retryDelayMs = firstRetryMs;
    return KComm::Open();
}

int KCanCommDriver::PartialLineWaitMs()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.MsUntilOverdue(KAsciiCanLine::ClockMs());
}

void KCanCommDriver::NoByte()
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.NoByte(KAsciiCanLine::ClockMs());
}

bool KCanCommDriver::SendSetup()
{
    return true;
}

bool KCanCommDriver::SetupPause()
{
    // The cancel event stays signalled until the next open, so a cancel
    // that comes before the wait still ends it at once.
    WaitForDescriptor(-1, 0, &cancelEvent, setupPauseMs);
    return !cancelled;
}

bool KCanCommDriver::ReceiveBytes(const std::function<bool(int byte)>& take)
{
    if (cancelled) {
        return false;
    }
    if (linkLost) {
        Recover();
        return false;
    }
    Deadline idle = Deadline::In(idleLimit);
    for (;;) {
        int waitMs = idle.RemainingMs();
        int partial = PartialLineWaitMs();
        if (partial >= 0) {
            waitMs = std::min(waitMs, partial);
        }
        int r = WaitForByte(&cancelEvent, waitMs);
        if (r == comm_port_lost) {
            LinkLost();
            return false;
        }
        if (r == comm_no_byte) {
            NoByte();
            if (cancelled || idle.Passed()) {
                return false;
            }
            continue;
        }
        if (r > comm_no_byte) {
            // Bytes were lost on the line: the partial line cannot be whole.
            ClearLine();
            continue;
        }
        heardFromDevice = true;
        if (take(r)) {
            return true;
        }
    }
}

void KCanCommDriver::LinkLost()
{
    linkLost = true;
    ClearLine();
    lostAtMs = KAsciiCanLine::ClockMs();
    retryDelayMs = firstRetryMs;
    ConsolePrint(Priority::warning, "adapter connection lost\n");
}

void KCanCommDriver::Recover()
{
    int32_t waited = KAsciiCanLine::Elapsed(lostAtMs, KAsciiCanLine::ClockMs());
    if (waited < retryDelayMs) {
        // Nothing to read meanwhile: wait for the attempt (or a cancel).
        WaitForDescriptor(-1, 0, &cancelEvent, std::min<int32_t>(retryDelayMs - waited, idleLimit));
        return;
    }
    if (!Reopen()) {
        lostAtMs = KAsciiCanLine::ClockMs();
        retryDelayMs = std::min(retryDelayMs * 2, longestRetryMs);
        return;
    }
    if (!SendSetup())
        return;  // stopped meanwhile: the receive thread is ending
    {
        std::lock_guard<std::mutex> guard(lineLock);
        line.Reset();
    }
    retryDelayMs = firstRetryMs;
    linkLost = false;
    ConsolePrint(Priority::note, "adapter connection restored\n");
}

void KCanCommDriver::TakeDeviceText(const char* device)
{
    SetPortName(device);
    KCanDriver::Open(device);
    if (std::strncmp(deviceName, "com", 3) == 0) {
        const char* cursor = deviceName + 3;
        int64_t number = 0;
        if (ReadNumber(cursor, number)) {
            SetPortNumber(static_cast<int32_t>(static_cast<uint32_t>(number)));
        }
    }
}
