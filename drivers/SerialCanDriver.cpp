#include "drivers/SerialCanDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

SerialCanDriver::SerialCanDriver() = default;

SerialCanDriver::~SerialCanDriver()
{
    SerialPort::Close();
}

void SerialCanDriver::Close()
{
    SerialPort::Close();
}

bool SerialCanDriver::IsOpen()
{
    // A lost port is being reopened: the driver is still in use.
    return linkLost || SerialPort::IsOpen();
}

bool SerialCanDriver::ReceiveFrame(CanFrame&)
{
    return false;
}

bool SerialCanDriver::SendFrame(const CanFrame&)
{
    return false;
}

bool SerialCanDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

void SerialCanDriver::SetIdleLimit(int ms)
{
    idleLimit = std::max(1, std::min(ms, idleLimitMs));
}

void SerialCanDriver::CancelReceive()
{
    cancelled = true;
    cancelEvent.Signal();
}

int SerialCanDriver::LineLength()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.Length();
}

int32_t SerialCanDriver::ByteTimeout()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.ByteTimeout();
}

void SerialCanDriver::SetByteTimeout(int32_t ms)
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.SetByteTimeout(ms);
}

void SerialCanDriver::ClearLine()
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.Clear();
}

bool SerialCanDriver::OpenPort()
{
    cancelled = false;
    cancelEvent.Clear();
    linkLost = false;
    retryDelayMs = firstRetryMs;
    return SerialPort::Open();
}

int SerialCanDriver::PartialLineWaitMs()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.MsUntilOverdue(AsciiCanLine::ClockMs());
}

void SerialCanDriver::NoByte()
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.NoByte(AsciiCanLine::ClockMs());
}

bool SerialCanDriver::SendSetup()
{
    return true;
}

bool SerialCanDriver::SetupPause()
{
    // The cancel event stays signalled until the next open, so a cancel
    // that comes before the wait still ends it at once.
    WaitForDescriptor(-1, 0, &cancelEvent, setupPauseMs);
    return !cancelled;
}

bool SerialCanDriver::ReceiveBytes(const std::function<bool(int byte)>& take)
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

void SerialCanDriver::LinkLost()
{
    linkLost = true;
    ClearLine();
    lostAtMs = AsciiCanLine::ClockMs();
    retryDelayMs = firstRetryMs;
    ConsolePrint(Priority::warning, "adapter connection lost\n");
}

void SerialCanDriver::Recover()
{
    int32_t waited = AsciiCanLine::Elapsed(lostAtMs, AsciiCanLine::ClockMs());
    if (waited < retryDelayMs) {
        // Nothing to read meanwhile: wait for the attempt (or a cancel).
        WaitForDescriptor(-1, 0, &cancelEvent, std::min<int32_t>(retryDelayMs - waited, idleLimit));
        return;
    }
    if (!Reopen()) {
        lostAtMs = AsciiCanLine::ClockMs();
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

void SerialCanDriver::TakeDeviceText(const char* device)
{
    SetPortName(device);
    CanDriver::Open(device);
    if (std::strncmp(deviceName, "com", 3) == 0) {
        const char* cursor = deviceName + 3;
        int64_t number = 0;
        if (ReadNumber(cursor, number)) {
            SetPortNumber(static_cast<int32_t>(static_cast<uint32_t>(number)));
        }
    }
}
