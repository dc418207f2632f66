/*
 * Runs the receive loop of a serial CAN driver and its recovery from a lost port. ReceiveBytes
 * passes each byte to the caller's function, while waits without a byte, line errors and a loss
 * are handled here. After a loss, further calls pursue the reopen instead of reading, until the
 * link is restored. OpenPort must come before receiving, since it clears an earlier cancel.
 */
#include "drivers/SerialCanDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

SerialCanDriver::SerialCanDriver()
    : link([] { ConsolePrint(Priority::warning, "adapter connection lost\n"); },
           [] { ConsolePrint(Priority::note, "adapter connection restored\n"); })
{}

SerialCanDriver::~SerialCanDriver()
{
    port.Close();
}

void SerialCanDriver::Close()
{
    port.Close();
}

bool SerialCanDriver::IsOpen()
{
    // A lost port is being reopened: the driver is still in use.
    return link.IsLost() || port.IsOpen();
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
    // Out-of-range values are clamped, not refused: 0 becomes 1 and 5000 becomes 1000.
    idleLimit = std::max(1, std::min(ms, idleLimitMs));
}

void SerialCanDriver::CancelReceive()
{
    // The flag is set before the signal, so a receive loop woken by the event already finds
    // cancelled true and ends.
    cancelled = true;
    cancelEvent.Signal();
}

int SerialCanDriver::LineLength()
{
    MutexLock guard(lineLock);
    return line.Length();
}

int32_t SerialCanDriver::ByteTimeout()
{
    MutexLock guard(lineLock);
    return line.ByteTimeout();
}

void SerialCanDriver::SetByteTimeout(int32_t ms)
{
    MutexLock guard(lineLock);
    line.SetByteTimeout(ms);
}

void SerialCanDriver::ClearLine()
{
    MutexLock guard(lineLock);
    line.Clear();
}

bool SerialCanDriver::OpenPort()
{
    // Without this, a cancel from an earlier session would make ReceiveBytes return false at once.
    cancelled = false;
    cancelEvent.Clear();
    link.Reset();
    return port.Open();
}

int SerialCanDriver::PartialLineWaitMs()
{
    MutexLock guard(lineLock);
    return line.MsUntilOverdue(AsciiCanLine::ClockMs());
}

void SerialCanDriver::NoByte()
{
    MutexLock guard(lineLock);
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
    if (link.IsLost()) {
        // Nothing to read meanwhile: one wait for the next reopen (or a
        // cancel), or the reopen.
        link.Pursue(&cancelEvent, idleLimit, [this] { return Reopen(); });
        return false;
    }
    Deadline idle = Deadline::In(idleLimit);
    for (;;) {
        int waitMs = idle.RemainingMs();
        int partial = PartialLineWaitMs();
        // The shorter limit wins: with 1000 ms idle time left and 50 ms for the partial line, the
        // wait is 50 ms. A result of -1 leaves the idle time alone.
        if (partial >= 0) {
            waitMs = std::min(waitMs, partial);
        }
        int r = port.WaitForByte(&cancelEvent, waitMs);
        // Must be tested before the line errors: comm_port_lost (0x4000) is also greater than
        // comm_no_byte (0x1000), so the later test would take a loss for a line error and go on
        // reading.
        if (r == comm_port_lost) {
            LinkLost();
            return false;
        }
        if (r == comm_no_byte) {
            NoByte();
            // A wait cut short by the partial line's limit gets here before the idle limit has
            // passed; the loop then goes on.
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
    link.Lose();
    ClearLine();
}

LinkSupervisor::Attempt SerialCanDriver::Reopen()
{
    if (!port.Reopen())
        return LinkSupervisor::Attempt::failed;
    if (!SendSetup())
        return LinkSupervisor::Attempt::abandoned;  // stopped meanwhile: the receive thread is ending
    // Taken only after SendSetup has returned, so the set-up's pauses do not hold up a thread that
    // needs the line.
    MutexLock guard(lineLock);
    line.Reset();
    return LinkSupervisor::Attempt::restored;
}

void SerialCanDriver::TakeDeviceText(const char* device)
{
    port.SetPortName(device);
    // Stores the device text in deviceName, which the test below reads.
    CanDriver::Open(device);
    if (std::strncmp(deviceName, "com", 3) == 0) {
        const char* cursor = deviceName + 3;
        int64_t number = 0;
        if (ReadNumber(cursor, number)) {
            port.SetPortNumber(static_cast<int32_t>(static_cast<uint32_t>(number)));
        }
    }
}
