#include "drivers/TcpCanDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

namespace {
// A device text must be shorter than this to be taken as the address;
// a longer one means "localhost".
constexpr size_t addressTextLimit = 125;
constexpr int sendTimeoutMs = 1000;
}  // namespace

TcpCanDriver::TcpCanDriver() = default;

TcpCanDriver::~TcpCanDriver()
{
    Disconnect();
}

bool TcpCanDriver::Open(const char* device)
{
    strcpy(deviceName, "localhost");
    if (device != nullptr && strlen(device) < addressTextLimit)
        strcpy(deviceName, device);
    uint32_t port = defaultPort;
    if (char* colon = strchr(deviceName, ':')) {
        *colon = '\0';
        const char* cursor = colon + 1;
        if (!ReadUnsigned32(cursor, port))
            return false;
    }
    std::lock_guard<std::mutex> guard(ioLock);
    SetRemoteHost(deviceName);
    SetRemotePort(static_cast<uint16_t>(port & 0xFFFF));
    return true;
}

void TcpCanDriver::Close()
{
    {
        std::lock_guard<std::mutex> guard(ioLock);
        closedByOwner = true;
        Disconnect();
    }
    // The receive side may be waiting on the socket just closed.
    wake.Signal();
}

void TcpCanDriver::CancelReceive()
{
    cancelled = true;
    wake.Signal();
}

bool TcpCanDriver::IsOpen()
{
    std::lock_guard<std::mutex> guard(ioLock);
    if (linkLost && !closedByOwner)
        return true;
    return Connect(connectTimeoutMs);
}

bool TcpCanDriver::SendFrame(const CanFrame&)
{
    return false;
}

bool TcpCanDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

bool TcpCanDriver::SendSetup()
{
    return true;
}

bool TcpCanDriver::SetupPause()
{
    auto stopped = [this] {
        std::lock_guard<std::mutex> guard(ioLock);
        return cancelled || closedByOwner;
    };
    const Deadline end = Deadline::In(setupPauseMs);
    while (!stopped()) {
        if (WaitForDescriptor(-1, 0, &wake, end.RemainingMs()) != WaitResult::woken)
            return !stopped();
        // Woken for another reason (a failed send of the set-up itself, whose
        // closed socket is looked at after the set-up): the pause goes on. A
        // stop or close signalled after the look above is seen at the next.
        if (!stopped())
            wake.Clear();
    }
    return false;
}

bool TcpCanDriver::Write(const void* bytes, int count)
{
    bool sent = SendBuffer(bytes, count, sendTimeoutMs);
    // A reset closes the socket here, on the sending thread: the receive
    // side waits on it and must look again.
    if (!IsOpenSocket())
        wake.Signal();
    return sent;
}

bool TcpCanDriver::ConnectNow()
{
    if (!Connect(connectTimeoutMs))
        return false;
    SetMode(1);
    return true;
}

void TcpCanDriver::LinkUp()
{
    int32_t now = AsciiCanLine::ClockMs();
    std::lock_guard<std::mutex> guard(ioLock);
    line.Reset();
    pendingCount = pendingPos = 0;
    lastByteMs = now;
    quietReported = false;
    retryDelayMs = firstRetryMs;
    closedByOwner = false;
    linkLost = false;
}

void TcpCanDriver::LinkLost()
{
    Disconnect();
    line.Reset();
    pendingCount = pendingPos = 0;
    lostAtMs = AsciiCanLine::ClockMs();
    retryDelayMs = firstRetryMs;
    linkLost = true;
    ConsolePrint(Priority::warning, "adapter connection lost\n");
}

bool TcpCanDriver::FeedPending(CanFrame& frame)
{
    while (pendingPos < pendingCount) {
        if (line.Feed(pending[pendingPos++], AsciiCanLine::ClockMs(), frame))
            return true;
    }
    return false;
}

bool TcpCanDriver::ReadPending()
{
    // Readable and nothing to read means the adapter closed the connection;
    // a failed read (reset, ...) ends it as well.
    int count = IsOpenSocket() ? Receive(pending, sizeof pending, 0, 0) : 0;
    if (count <= 0) {
        LinkLost();
        return false;
    }
    heardFromDevice = true;
    pendingCount = count;
    pendingPos = 0;
    lastByteMs = AsciiCanLine::ClockMs();
    quietReported = false;
    return true;
}

bool TcpCanDriver::ReceiveLine(CanFrame& frame)
{
    if (cancelled)
        return false;
    if (linkLost) {
        Recover();
        return false;
    }
    for (;;) {
        int handle = -1;
        int waitMs = 0;
        {
            std::lock_guard<std::mutex> guard(ioLock);
            if (FeedPending(frame))
                return true;
            if (closedByOwner || cancelled)
                break;
            if (!IsOpenSocket()) {
                // Closed under us (a reset seen by the sending path).
                LinkLost();
                return false;
            }
            int32_t now = AsciiCanLine::ClockMs();
            // The next duty: the quiet-adapter report, or an overdue partial line.
            waitMs = ReadTimeout() - AsciiCanLine::Elapsed(lastByteMs, now);
            int32_t partial = line.MsUntilOverdue(now);
            if (partial >= 0 && partial < waitMs)
                waitMs = partial;
            if (waitMs < 0)
                waitMs = 0;
            handle = Handle();
        }
        // The socket is only closed by the owner, a failed send (both signal
        // the wake event) or this thread, and looked at again under the lock.
        WaitResult waited = WaitReadable(handle, &wake, waitMs);
        std::lock_guard<std::mutex> guard(ioLock);
        if (waited == WaitResult::woken) {
            wake.Clear();
            continue;
        }
        if (closedByOwner || cancelled)
            break;
        if (waited == WaitResult::timedOut) {
            int32_t now = AsciiCanLine::ClockMs();
            line.NoByte(now);
            // A quiet adapter is reported every read time-out, as a read that
            // got no byte within that time.
            if (AsciiCanLine::Elapsed(lastByteMs, now) >= ReadTimeout()) {
                // On a terminal the line marks every quiet read time-out, as
                // it always did; in the journal a quiet bus would write it
                // 43,000 times a day, so there it is a debug line, once per
                // quiet spell.
                if (!ConsoleIsJournal())
                    ReportReadFailure(0, 1, 1);
                else if (!quietReported)
                    ConsolePrint(Priority::trace, "ReadBuffer error 0x0 (bytes to read 1 of 1; timeout: %d)\n",
                                 ReadTimeout());
                quietReported = true;
                lastByteMs = now;
                return false;
            }
            continue;
        }
        if (!ReadPending())
            return false;
    }
    // Closed by the owner or cancelled: nothing to wait for but a cancel.
    if (!cancelled)
        WaitForDescriptor(-1, 0, &wake, ReadTimeout());
    return false;
}

void TcpCanDriver::Recover()
{
    std::unique_lock<std::mutex> guard(ioLock);
    int32_t waited = AsciiCanLine::Elapsed(lostAtMs, AsciiCanLine::ClockMs());
    if (closedByOwner || waited < retryDelayMs) {
        int32_t pause = closedByOwner ? ReadTimeout() : std::min(ReadTimeout(), retryDelayMs - waited);
        guard.unlock();
        if (WaitForDescriptor(-1, 0, &wake, pause) == WaitResult::woken && !cancelled)
            wake.Clear();
        return;
    }
    bool reached = ConnectNow();
    if (!reached) {
        lostAtMs = AsciiCanLine::ClockMs();
        retryDelayMs = std::min(retryDelayMs * 2, longestRetryMs);
        return;
    }
    guard.unlock();
    // Sends still fail while the set-up is under way (linkLost is set).
    const bool setUp = SendSetup();
    guard.lock();
    if (closedByOwner || !IsOpenSocket()) {
        Disconnect();
        lostAtMs = AsciiCanLine::ClockMs();
        return;
    }
    if (!setUp)
        return;  // stopped meanwhile: the receive thread is ending
    guard.unlock();
    LinkUp();
    ConsolePrint(Priority::note, "adapter connection restored\n");
}
