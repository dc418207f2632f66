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

TcpCanDriver::TcpCanDriver()
    : link([] { ConsolePrint(Priority::warning, "adapter connection lost\n"); },
           [] { ConsolePrint(Priority::note, "adapter connection restored\n"); })
{}

TcpCanDriver::~TcpCanDriver()
{
    MutexLock guard(ioLock);
    connection.Disconnect();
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
    MutexLock guard(ioLock);
    connection.SetRemoteHost(deviceName);
    connection.SetRemotePort(static_cast<uint16_t>(port & 0xFFFF));
    return true;
}

const char* TcpCanDriver::RemoteHost()
{
    MutexLock guard(ioLock);
    return connection.RemoteHost();
}

uint16_t TcpCanDriver::RemotePort()
{
    MutexLock guard(ioLock);
    return connection.RemotePort();
}

int TcpCanDriver::Handle()
{
    MutexLock guard(ioLock);
    return connection.Handle();
}

bool TcpCanDriver::IsConnected()
{
    MutexLock guard(ioLock);
    return connection.IsConnected();
}

int TcpCanDriver::ReadTimeoutMs()
{
    MutexLock guard(ioLock);
    return connection.ReadTimeout();
}

void TcpCanDriver::Close()
{
    {
        MutexLock guard(ioLock);
        closedByOwner = true;
        connection.Disconnect();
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
    MutexLock guard(ioLock);
    if (link.IsLost() && !closedByOwner)
        return true;
    return connection.IsConnected();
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
        MutexLock guard(ioLock);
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
    bool sent = connection.SendBuffer(bytes, count, sendTimeoutMs);
    // A reset closes the socket here, on the sending thread: the receive
    // side waits on it and must look again.
    if (!connection.IsOpenSocket())
        wake.Signal();
    return sent;
}

bool TcpCanDriver::ConnectNow()
{
    if (!connection.Connect(connectTimeoutMs))
        return false;
    connection.SetMode(SocketMode::nonBlocking);
    return true;
}

void TcpCanDriver::LinkUp()
{
    int32_t now = AsciiCanLine::ClockMs();
    MutexLock guard(ioLock);
    line.Reset();
    pendingCount = pendingPos = 0;
    lastByteMs = now;
    quietReported = false;
    closedByOwner = false;
}

void TcpCanDriver::LinkLost()
{
    connection.Disconnect();
    line.Reset();
    pendingCount = pendingPos = 0;
    link.Lose();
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
    int count = connection.IsOpenSocket() ? connection.Receive(pending, sizeof pending, 0, 0) : 0;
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

int TcpCanDriver::MsUntilNextDuty()
{
    int32_t now = AsciiCanLine::ClockMs();
    // The next duty: the quiet-adapter report, or an overdue partial line.
    int waitMs = connection.ReadTimeout() - AsciiCanLine::Elapsed(lastByteMs, now);
    int32_t partial = line.MsUntilOverdue(now);
    if (partial >= 0 && partial < waitMs)
        waitMs = partial;
    if (waitMs < 0)
        waitMs = 0;
    return waitMs;
}

bool TcpCanDriver::ReportedQuietAdapter()
{
    int32_t now = AsciiCanLine::ClockMs();
    line.NoByte(now);
    // A quiet adapter is reported every read time-out, as a read that got
    // no byte within that time.
    if (AsciiCanLine::Elapsed(lastByteMs, now) < connection.ReadTimeout())
        return false;
    // On a terminal the line marks every quiet read time-out, as it always
    // did; in the journal a quiet bus would write it 43,000 times a day, so
    // there it is a debug line, once per quiet spell.
    if (!ConsoleIsJournal())
        connection.ReportReadFailure(0, 1, 1);
    else if (!quietReported)
        ConsolePrint(Priority::trace, "ReadBuffer error 0x0 (bytes to read 1 of 1; timeout: %d)\n",
                     connection.ReadTimeout());
    quietReported = true;
    lastByteMs = now;
    return true;
}

bool TcpCanDriver::ReceiveLine(CanFrame& frame)
{
    if (cancelled)
        return false;
    if (link.IsLost()) {
        Recover();
        return false;
    }
    for (;;) {
        int handle = -1;
        int waitMs = 0;
        {
            MutexLock guard(ioLock);
            if (FeedPending(frame))
                return true;
            if (closedByOwner || cancelled)
                break;
            if (!connection.IsOpenSocket()) {
                // Closed under us (a reset seen by the sending path).
                LinkLost();
                return false;
            }
            waitMs = MsUntilNextDuty();
            handle = connection.Handle();
        }
        // The socket is only closed by the owner, a failed send (both signal
        // the wake event) or this thread, and looked at again under the lock.
        WaitResult waited = NetSocket::WaitReadable(handle, &wake, waitMs);
        MutexLock guard(ioLock);
        if (waited == WaitResult::woken) {
            wake.Clear();
            continue;
        }
        if (closedByOwner || cancelled)
            break;
        if (waited == WaitResult::timedOut) {
            if (ReportedQuietAdapter())
                return false;
            continue;
        }
        if (!ReadPending())
            return false;
    }
    // Closed by the owner or cancelled: nothing to wait for but a cancel.
    if (!cancelled)
        WaitForDescriptor(-1, 0, &wake, ReadTimeoutMs());
    return false;
}

void TcpCanDriver::Recover()
{
    bool closed = false;
    {
        MutexLock guard(ioLock);
        closed = closedByOwner;
    }
    const int pauseMs = ReadTimeoutMs();
    if (closed) {
        // Closed by the owner: no attempts, nothing to wait for but a cancel.
        if (WaitForDescriptor(-1, 0, &wake, pauseMs) == WaitResult::woken && !cancelled)
            wake.Clear();
        return;
    }
    if (link.Pursue(&wake, pauseMs, [this] { return Reconnect(); }) == LinkSupervisor::Step::woken && !cancelled)
        wake.Clear();
}

LinkSupervisor::Attempt TcpCanDriver::Reconnect()
{
    {
        MutexLock guard(ioLock);
        if (closedByOwner)
            return LinkSupervisor::Attempt::abandoned;
        if (!ConnectNow())
            return LinkSupervisor::Attempt::failed;
    }
    // Sends still fail while the set-up is under way (the link counts as lost).
    const bool setUp = SendSetup();
    {
        MutexLock guard(ioLock);
        if (closedByOwner || !connection.IsOpenSocket()) {
            connection.Disconnect();
            return LinkSupervisor::Attempt::dropped;
        }
    }
    if (!setUp)
        return LinkSupervisor::Attempt::abandoned;  // stopped meanwhile: the receive thread is ending
    LinkUp();
    return LinkSupervisor::Attempt::restored;
}
