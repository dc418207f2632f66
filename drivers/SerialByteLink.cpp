#include "drivers/SerialByteLink.h"

#include <algorithm>
#include <cstring>

#include "can/TextReaders.h"
#include "drivers/AsciiCanLine.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

// The port's "no byte" is the line's.
static_assert(comm_no_byte == AsciiCanLine::noByte, "one no-byte value for port and line");

SerialByteLink::SerialByteLink(SerialLinkSettings settings)
    : lineSettings(settings)
    , setupPauseMs(AsciiCanLine::setupPauseMs)
    , link(ReportAdapterLinkLost, ReportAdapterLinkRestored)
{}

SerialByteLink::~SerialByteLink()
{
    port.Close();
}

Status SerialByteLink::Open(const char* device)
{
    // Setting the rate closes a port left open by an earlier Open.
    port.SetBaudRate(lineSettings.baudRate);
    port.SetStopBits(lineSettings.stopBits);
    port.SetParity(lineSettings.parity);
    port.SetDtrControl(lineSettings.dtr);
    port.SetRtsControl(lineSettings.rts);
    port.SetPortName(device);
    StoreDeviceText(device, deviceName);
    // "comN" names port N (its device path is the port's to choose).
    if (std::strncmp(deviceName, "com", 3) == 0) {
        const char* cursor = deviceName + 3;
        int64_t number = 0;
        if (ReadNumber(cursor, number))
            port.SetPortNumber(static_cast<int32_t>(static_cast<uint32_t>(number)));
    }
    cancelled = false;
    cancelEvent.Clear();
    link.Reset();
    return port.Open();
}

void SerialByteLink::Close()
{
    port.Close();
}

bool SerialByteLink::IsOpen()
{
    // A lost port is being reopened: the link is still in use.
    return link.IsLost() || port.IsOpen();
}

bool SerialByteLink::Write(const void* bytes, int count)
{
    return port.Write(bytes, count);
}

void SerialByteLink::SetIdleLimit(int ms)
{
    idleLimit = std::max(1, std::min(ms, idleLimitMs));
}

void SerialByteLink::CancelReceive()
{
    cancelled = true;
    cancelEvent.Signal();
}

bool SerialByteLink::SetupPause()
{
    // The cancel event stays signalled until the next open, so a cancel
    // that comes before the wait still ends it at once.
    WaitForDescriptor(-1, 0, &cancelEvent, setupPauseMs);
    return !cancelled;
}

std::string SerialByteLink::SilenceAdvice(const char* name) const
{
    return std::string("no answer from the adapter on ") + name +
           " to its set-up commands: check that this is the adapter's port and that the adapter runs at " +
           std::to_string(lineSettings.baudRate) + " baud";
}

bool SerialByteLink::Receive(LineHooks& hooks)
{
    if (cancelled)
        return false;
    if (link.IsLost()) {
        // Nothing to read meanwhile: one wait for the next reopen (or a
        // cancel), or the reopen.
        link.Pursue(&cancelEvent, idleLimit, [&] { return Reopen(hooks); });
        return false;
    }
    const Deadline idle = Deadline::In(idleLimit);
    for (;;) {
        int waitMs = idle.RemainingMs();
        const int partial = hooks.PartialWaitMs();
        if (partial >= 0)
            waitMs = std::min(waitMs, partial);
        const int r = port.WaitForByte(&cancelEvent, waitMs);
        if (r == comm_port_lost) {
            link.Lose();
            hooks.Broken();
            return false;
        }
        if (r == comm_no_byte) {
            hooks.NoByte();
            if (cancelled || idle.Passed())
                return false;
            continue;
        }
        if (r > comm_no_byte) {
            // Bytes were lost on the line: the partial line cannot be whole.
            hooks.Broken();
            continue;
        }
        if (hooks.TakeByte(r))
            return true;
    }
}

LinkSupervisor::Attempt SerialByteLink::Reopen(LineHooks& hooks)
{
    bool repeated = false;
    const Status reopened = port.Reopen(repeated);
    if (!reopened.IsOk()) {
        // The attempts go on every few seconds while the port is gone: the
        // same failure again would only fill the console.
        if (!repeated && !reopened.Text().empty())
            ConsolePrint(Priority::error, "%s\n", reopened.Text().c_str());
        return LinkSupervisor::Attempt::failed;
    }
    if (!hooks.SetUp())
        return LinkSupervisor::Attempt::abandoned;  // stopped meanwhile: the receive thread is ending
    hooks.Restart();
    return LinkSupervisor::Attempt::restored;
}
