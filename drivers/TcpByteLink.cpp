#include "drivers/TcpByteLink.h"

#include <cstring>

#include "can/TextReaders.h"
#include "drivers/AsciiCanLine.h"
#include "platform/Console.h"
#include "platform/Deadline.h"
#include "platform/NetHelpers.h"
#include "platform/SocketErrors.h"

namespace {
// A device text must be shorter than this to be taken as the address;
// a longer one means "localhost".
constexpr size_t addressTextLimit = 125;
constexpr int sendTimeoutMs = 1000;
}  // namespace

TcpByteLink::TcpByteLink()
    : setupPauseMs(AsciiCanLine::setupPauseMs)
    , link(ReportAdapterLinkLost, ReportAdapterLinkRestored)
{}

TcpByteLink::~TcpByteLink()
{
    MutexLock guard(ioLock);
    Disconnect();
}

bool TcpByteLink::SetAddress(const char* device)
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
    const uint16_t newPort = static_cast<uint16_t>(port & 0xFFFF);
    MutexLock guard(ioLock);
    // A connection to another address is of no use any more.
    if (strcmp(remoteHost, deviceName) != 0 || remotePort != newPort)
        connection.Close();
    strcpy(remoteHost, deviceName);
    remotePort = newPort;
    return true;
}

Status TcpByteLink::Open(const char* device)
{
    cancelled = false;
    wake.Clear();
    // A rejected text keeps the earlier address, and the connect below fails.
    SetAddress(device);
    MutexLock guard(ioLock);
    if (!ConnectNow())
        return Status::Failure(StatusCode::unreachable, std::string());
    // A new connection: a Close before this Open no longer ends its set-up.
    closedByOwner = false;
    return Status::Ok();
}

void TcpByteLink::Started()
{
    LinkUp();
    link.Reset();
}

const char* TcpByteLink::RemoteHost()
{
    MutexLock guard(ioLock);
    return remoteHost;
}

uint16_t TcpByteLink::RemotePort()
{
    MutexLock guard(ioLock);
    return remotePort;
}

int TcpByteLink::Handle()
{
    MutexLock guard(ioLock);
    return connection.Handle();
}

bool TcpByteLink::IsConnected()
{
    MutexLock guard(ioLock);
    return connection.IsOpen();
}

void TcpByteLink::Close()
{
    {
        MutexLock guard(ioLock);
        closedByOwner = true;
        Disconnect();
    }
    // The receive side may be waiting on the socket just closed.
    wake.Signal();
}

void TcpByteLink::CancelReceive()
{
    cancelled = true;
    wake.Signal();
}

bool TcpByteLink::IsOpen()
{
    MutexLock guard(ioLock);
    if (link.IsLost() && !closedByOwner)
        return true;
    return connection.IsOpen();
}

bool TcpByteLink::CanSend()
{
    if (link.IsLost())
        return false;
    MutexLock guard(ioLock);
    return !link.IsLost() && !closedByOwner;
}

std::string TcpByteLink::SilenceAdvice(const char* name) const
{
    return std::string("no answer from the adapter at ") + name +
           " to its set-up commands: check that this address and port are the adapter's ASCII CAN port";
}

bool TcpByteLink::SetupPause()
{
    auto stopped = [this] {
        MutexLock guard(ioLock);
        return cancelled || closedByOwner;
    };
    const Deadline end = Deadline::In(setupPauseMs);
    while (!stopped()) {
        if (WaitForDescriptor(-1, 0, &wake, end.RemainingMs()) != WaitResult::woken)
            return !stopped();
        // Woken for another reason (a failed write of the set-up itself,
        // whose closed socket is looked at after the set-up): the pause goes
        // on. A stop or close signalled after the look above is seen at the
        // next.
        if (!stopped())
            wake.Clear();
    }
    return false;
}

bool TcpByteLink::Write(const void* bytes, int count)
{
    const size_t length = bytes != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
    MutexLock guard(ioLock);
    const bool wasOpen = connection.IsOpen();
    size_t sent = 0;
    // Nothing to send is done at once, even without a connection.
    const Status result = connection.SendAll(bytes, length, sendTimeoutMs, &sent);
    if (!result.IsOk()) {
        // The send itself failed (a reset, ...), or there was no socket
        // (the reset that closed it is the one reported) or no room in time.
        const bool sendFailed = result.Code() == StatusCode::ended || result.Code() == StatusCode::ioError;
        if (wasOpen && sendFailed)
            ReportSocketFailure(result, "send");
        ReportSendFailure(result, length - sent, length, sendTimeoutMs);
    }
    // A reset closes the socket here, on the sending thread: the receive
    // side waits on it and must look again.
    if (!connection.IsOpen())
        wake.Signal();
    return result.IsOk();
}

bool TcpByteLink::ConnectNow()
{
    if (connection.IsOpen())
        return true;
    // The adapter's name resolves to one IPv4 address, "0.0.0.0" when it
    // resolves to none.
    char dotted[deviceTextBuffer];
    ResolveAddress(remoteHost, dotted, sizeof dotted);
    const Status connected = connection.Connect(dotted, remotePort, connectTimeoutMs);
    if (!connected.IsOk()) {
        ReportConnectFailure(connected);
        return false;
    }
    return true;
}

void TcpByteLink::Disconnect()
{
    if (connection.IsOpen()) {
        const Status ended = connection.Shutdown();
        if (!ended.IsOk())
            ReportSocketFailure(ended, "shutdown");
    }
    connection.Close();
}

void TcpByteLink::LinkUp()
{
    const int32_t now = AsciiCanLine::ClockMs();
    pendingCount = pendingPos = 0;
    MutexLock guard(ioLock);
    lastByteMs = now;
    quietReported = false;
    closedByOwner = false;
}

void TcpByteLink::LinkLost()
{
    Disconnect();
    pendingCount = pendingPos = 0;
    link.Lose();
}

bool TcpByteLink::ReadPending()
{
    // Readable and nothing to read means the adapter closed the connection;
    // a failed read (reset, ...) ends it as well.
    size_t count = 0;
    if (connection.IsOpen()) {
        const Status got = connection.Receive(pending, sizeof pending, count, 0);
        if (!got.IsOk() && got.SystemError() != 0)
            ReportSocketFailure(got, "recv");
    }
    if (count == 0) {
        LinkLost();
        return false;
    }
    pendingCount = static_cast<int>(count);
    pendingPos = 0;
    lastByteMs = AsciiCanLine::ClockMs();
    quietReported = false;
    return true;
}

int TcpByteLink::MsUntilQuietReport()
{
    const int waitMs = readTimeoutMs - AsciiCanLine::Elapsed(lastByteMs, AsciiCanLine::ClockMs());
    return waitMs < 0 ? 0 : waitMs;
}

bool TcpByteLink::ReportedQuietAdapter()
{
    const int32_t now = AsciiCanLine::ClockMs();
    // A quiet adapter is reported every read time-out, as a read that got
    // no byte within that time.
    if (AsciiCanLine::Elapsed(lastByteMs, now) < readTimeoutMs)
        return false;
    // On a terminal the line marks every quiet read time-out, as it always
    // did; in the journal a quiet bus would write it 43,000 times a day, so
    // there it is a debug line, once per quiet spell.
    const Status quiet = Status::Failure(StatusCode::timedOut, "no byte from the adapter");
    if (!ConsoleIsJournal())
        ReportReadFailure(quiet, 1, 1, readTimeoutMs);
    else if (!quietReported)
        ReportReadFailure(quiet, 1, 1, readTimeoutMs, Priority::trace);
    quietReported = true;
    lastByteMs = now;
    return true;
}

bool TcpByteLink::Receive(LineHooks& hooks)
{
    if (cancelled)
        return false;
    if (link.IsLost()) {
        Recover(hooks);
        return false;
    }
    for (;;) {
        // The bytes of the last read first; the rest stays for the next call.
        while (pendingPos < pendingCount) {
            if (hooks.TakeByte(pending[pendingPos++]))
                return true;
        }
        int handle = -1;
        int waitMs = 0;
        {
            MutexLock guard(ioLock);
            if (closedByOwner || cancelled)
                break;
            if (!connection.IsOpen()) {
                // Closed under us (a reset seen by the sending path).
                LinkLost();
                guard.Unlock();
                hooks.Restart();
                return false;
            }
            waitMs = MsUntilQuietReport();
            handle = connection.Handle();
        }
        // The next duty: the quiet-adapter report, or an overdue partial line.
        const int partial = hooks.PartialWaitMs();
        if (partial >= 0 && partial < waitMs)
            waitMs = partial;
        // The socket is only closed by the owner, a failed write (both signal
        // the wake event) or this thread, and looked at again under the lock.
        const WaitResult waited = TcpSocket::WaitReadable(handle, &wake, waitMs);
        bool quiet = false;
        {
            MutexLock guard(ioLock);
            if (waited == WaitResult::woken) {
                wake.Clear();
                continue;
            }
            if (closedByOwner || cancelled)
                break;
            if (waited == WaitResult::timedOut) {
                quiet = ReportedQuietAdapter();
            } else if (!ReadPending()) {
                guard.Unlock();
                hooks.Restart();
                return false;
            }
        }
        if (waited == WaitResult::timedOut) {
            hooks.NoByte();
            if (quiet)
                return false;
        }
    }
    // Closed by the owner or cancelled: nothing to wait for but a cancel.
    if (!cancelled)
        WaitForDescriptor(-1, 0, &wake, readTimeoutMs);
    return false;
}

void TcpByteLink::Recover(LineHooks& hooks)
{
    bool closed = false;
    {
        MutexLock guard(ioLock);
        closed = closedByOwner;
    }
    const int pauseMs = readTimeoutMs;
    if (closed) {
        // Closed by the owner: no attempts, nothing to wait for but a cancel.
        if (WaitForDescriptor(-1, 0, &wake, pauseMs) == WaitResult::woken && !cancelled)
            wake.Clear();
        return;
    }
    if (link.Pursue(&wake, pauseMs, [&] { return Reconnect(hooks); }) == LinkSupervisor::Step::woken && !cancelled)
        wake.Clear();
}

LinkSupervisor::Attempt TcpByteLink::Reconnect(LineHooks& hooks)
{
    {
        MutexLock guard(ioLock);
        if (closedByOwner)
            return LinkSupervisor::Attempt::abandoned;
        if (!ConnectNow())
            return LinkSupervisor::Attempt::failed;
    }
    // Writes of frames still fail while the set-up is under way (the link
    // counts as lost).
    const bool setUp = hooks.SetUp();
    {
        MutexLock guard(ioLock);
        if (closedByOwner || !connection.IsOpen()) {
            Disconnect();
            return LinkSupervisor::Attempt::dropped;
        }
    }
    if (!setUp)
        return LinkSupervisor::Attempt::abandoned;  // stopped meanwhile: the receive thread is ending
    LinkUp();
    hooks.Restart();
    return LinkSupervisor::Attempt::restored;
}
