#include "drivers/SocketCanDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "can/FrameText.h"
#include "platform/Console.h"
#include "platform/Deadline.h"

namespace {

// A pause between tries of a send that met a full transmit queue. The
// socket stays writable while the interface's queue is full, so there is no
// readiness to wait for: the send waits on the driver's wake (a close ends
// the pause at once) for less than one frame on the bus, then tries again.
constexpr int32_t fullQueuePauseMs = 2;

// can<N>, vcan<N>, slcan<N>: the prefix and at least one decimal digit.
bool IsNumberedName(const char* text)
{
    for (const char* prefix : {"can", "vcan", "slcan"}) {
        size_t length = strlen(prefix);
        if (strncmp(text, prefix, length) != 0)
            continue;
        const char* digits = text + length;
        if (*digits == '\0')
            return false;
        for (const char* p = digits; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9')
                return false;
        }
        return true;
    }
    return false;
}

constexpr const char* explicitPrefix = "socketcan:";

}  // namespace

SocketCanDriver::SocketCanDriver(CanSocketCalls& socketCalls)
    : calls(socketCalls)
    , link([this] { ConsolePrint(Priority::warning, "%s: interface lost\n", interfaceName); },
           [this] { ConsolePrint(Priority::note, "%s: interface restored\n", interfaceName); })
{}

SocketCanDriver::~SocketCanDriver()
{
    Close();
}

bool SocketCanDriver::IsDeviceText(const char* text)
{
    if (text == nullptr)
        return false;
    return IsNumberedName(text) || strncmp(text, explicitPrefix, strlen(explicitPrefix)) == 0;
}

bool SocketCanDriver::InterfaceNameOf(const char* text, char (&name)[canInterfaceNameMax + 1])
{
    name[0] = '\0';
    if (!IsDeviceText(text))
        return false;
    const char* found = IsNumberedName(text) ? text : text + strlen(explicitPrefix);
    size_t length = strlen(found);
    if (length == 0 || length > static_cast<size_t>(canInterfaceNameMax))
        return false;
    // The kernel refuses these in interface names.
    if (strchr(found, '/') != nullptr || strchr(found, ' ') != nullptr || strcmp(found, ".") == 0 ||
        strcmp(found, "..") == 0)
        return false;
    memcpy(name, found, length + 1);
    return true;
}

Status SocketCanDriver::Open(const char* device)
{
    Close();
    cancelled = false;
    wake.Clear();
    deviceName[0] = '\0';
    if (device != nullptr && strlen(device) <= static_cast<size_t>(maxDeviceText))
        snprintf(deviceName, sizeof deviceName, "%s", device);
    if (!InterfaceNameOf(device, interfaceName))
        return Status::Failure(StatusCode::invalid,
                               std::string("SocketCAN: \"") + deviceName + "\" is not a usable interface name");
    int opened = -1;
    Status reached = OpenInterface(opened);
    if (!reached.IsOk())
        return reached;
    MutexLock guard(ioLock);
    fd = opened;
    closedByOwner = false;
    link.Reset();
    SetState(CanBusState::active);
    return reached;
}

Status SocketCanDriver::OpenInterface(int& handle)
{
    handle = -1;
    const Status socket = calls.Open(handle);
    if (!socket.IsOk()) {
        if (socket.Code() == StatusCode::notSupported)
            return Status::Failure(StatusCode::notSupported,
                                   "SocketCAN: not supported by this system's kernel (no CAN support loaded)",
                                   socket.SystemError());
        return Status::Failure(socket.Code(), "SocketCAN: no CAN socket: " + socket.Text(), socket.SystemError());
    }
    const char* failure = nullptr;
    int index = 0;
    bool up = false;
    Status step = calls.InterfaceIndex(handle, interfaceName, index);
    if (!step.IsOk()) {
        failure = "index";
    } else {
        step = calls.InterfaceUp(handle, interfaceName, up);
        if (!step.IsOk()) {
            failure = "flags";
        } else if (!up) {
            failure = "down";
        } else {
            step = calls.SetErrorFilter(handle, errorClasses);
            if (!step.IsOk()) {
                failure = "error filter";
            } else {
                step = calls.Bind(handle, index);
                if (!step.IsOk())
                    failure = "bind";
            }
        }
    }
    if (failure == nullptr)
        return Status::Ok();
    calls.Close(handle);
    handle = -1;
    const std::string name = interfaceName;
    if (strcmp(failure, "down") == 0)
        return Status::Failure(StatusCode::networkDown, "SocketCAN: interface " + name +
                                                            " is down; bring it up with: ip link set " + name +
                                                            " up type can bitrate 20000");
    if (step.Code() == StatusCode::noDevice)
        return Status::Failure(StatusCode::noDevice, "SocketCAN: no interface " + name, step.SystemError());
    return Status::Failure(step.Code(), "SocketCAN: interface " + name + ": " + failure + ": " + step.Text(),
                           step.SystemError());
}

void SocketCanDriver::Close()
{
    {
        MutexLock guard(ioLock);
        closedByOwner = true;
        if (fd >= 0)
            calls.Close(fd);
        fd = -1;
    }
    // The receive side may be waiting on the socket just closed.
    wake.Signal();
}

bool SocketCanDriver::IsOpen()
{
    MutexLock guard(ioLock);
    return !closedByOwner && (fd >= 0 || link.IsLost());
}

void SocketCanDriver::CancelReceive()
{
    cancelled = true;
    wake.Signal();
}

void SocketCanDriver::SetState(CanBusState state)
{
    busState = state;
    busOff = state == CanBusState::busOff;
}

void SocketCanDriver::ChangeState(CanBusState state)
{
    if (state == busState.load())
        return;
    SetState(state);
    if (eventTap)
        eventTap->BusStateChanged();
    // Leaving the normal state is worth a warning, coming back a note.
    const bool normal = state == CanBusState::active || state == CanBusState::restarted;
    ConsolePrint(normal ? Priority::note : Priority::warning, "%s: %s\n", interfaceName, BusStateText(state));
}

void SocketCanDriver::LinkLost()
{
    if (fd >= 0)
        calls.Close(fd);
    fd = -1;
    link.Lose();
}

bool SocketCanDriver::ReceiveFrame(CanFrame& frame)
{
    if (cancelled)
        return false;
    if (link.IsLost()) {
        Recover();
        return false;
    }
    const Deadline limit = Deadline::In(receiveLimitMs);
    for (;;) {
        int handle;
        {
            MutexLock guard(ioLock);
            if (closedByOwner || cancelled)
                break;
            handle = fd;
        }
        // The descriptor is only closed by the owner (which signals the wake
        // event) or by this thread, and is looked at again under the lock.
        WaitResult waited = WaitForDescriptor(handle, waitReadable, &wake, limit.RemainingMs());
        if (waited == WaitResult::woken) {
            if (cancelled)
                return false;
            wake.Clear();
            continue;
        }
        if (waited == WaitResult::timedOut)
            return false;
        uint8_t record[canRecordSize + 1];
        MutexLock guard(ioLock);
        if (closedByOwner || cancelled)
            break;
        int received = 0;
        const Status got = calls.Receive(fd, record, sizeof record, received);
        if (got.Code() == StatusCode::wouldBlock && waited == WaitResult::ready)
            continue;
        if (!got.IsOk() || received == 0) {
            // End of file (the other end is gone), the interface went down
            // or away, or an error the socket keeps reporting.
            LinkLost();
            return false;
        }
        CanRecordContent content = DecodeCanRecord(record, received, frame);
        if (content.kind == CanRecordKind::frame) {
            LocalTimeStamp(frame.day, frame.timeOfDay);
            return true;
        }
        if (content.kind == CanRecordKind::error) {
            if (eventTap)
                eventTap->ErrorFrameSeen();
            if (content.reportsState)
                ChangeState(content.state);
        }
        if (limit.Passed())
            return false;
    }
    // Closed by the owner or cancelled: nothing to wait for but a cancel.
    if (!cancelled)
        WaitForDescriptor(-1, 0, &wake, receiveLimitMs);
    return false;
}

void SocketCanDriver::Recover()
{
    bool closed = false;
    {
        MutexLock guard(ioLock);
        closed = closedByOwner;
    }
    LinkSupervisor::Step step = LinkSupervisor::Step::attempted;
    if (closed) {
        // Closed by the owner: no attempts, nothing to wait for but a cancel.
        if (WaitForDescriptor(-1, 0, &wake, receiveLimitMs) == WaitResult::woken)
            step = LinkSupervisor::Step::woken;
    } else {
        step = link.Pursue(&wake, receiveLimitMs, [this] { return Reopen(); });
    }
    if (step == LinkSupervisor::Step::woken && !cancelled)
        wake.Clear();
}

LinkSupervisor::Attempt SocketCanDriver::Reopen()
{
    int opened = -1;
    // The attempts go on every few seconds while the interface is gone; the
    // lost line said enough, so why one failed is not printed.
    const bool reopened = OpenInterface(opened).IsOk();
    MutexLock guard(ioLock);
    if (!reopened)
        return LinkSupervisor::Attempt::failed;
    if (closedByOwner) {
        calls.Close(opened);
        return LinkSupervisor::Attempt::abandoned;
    }
    fd = opened;
    SetState(CanBusState::active);
    return LinkSupervisor::Attempt::restored;
}

bool SocketCanDriver::SendFrame(const CanFrame& frame)
{
    if (link.IsLost() || busOff)
        return false;
    uint8_t record[canRecordSize];
    if (!EncodeCanRecord(frame, record))
        return false;
    const Deadline budget = Deadline::In(sendBudgetMs);
    for (;;) {
        Status sent = Status::Ok();
        int count = 0;
        {
            MutexLock guard(ioLock);
            if (closedByOwner || link.IsLost() || fd < 0)
                return false;
            sent = calls.Send(fd, record, sizeof record, count);
        }
        if (sent.IsOk())
            return count == canRecordSize;
        bool queueFull = sent.Code() == StatusCode::noBuffers || sent.Code() == StatusCode::wouldBlock;
        if (!queueFull || budget.Passed())
            return false;
        WaitForDescriptor(-1, 0, &wake, std::min<int32_t>(fullQueuePauseMs, budget.RemainingMs()));
    }
}
