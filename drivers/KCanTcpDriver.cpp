#include "drivers/KCanTcpDriver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"

namespace {
// A device text must be shorter than this to be taken as the address;
// a longer one means "localhost".
constexpr size_t addressTextLimit = 125;
constexpr int sendTimeoutMs = 1000;
// Idle pauses of the receive path: short while answers are likely (shortly
// after a send or a byte), longer on a quiet bus to keep the idle cost low.
constexpr int32_t busyPauseMs = 1;
constexpr int32_t quietPauseMs = 10;
constexpr int32_t busyWindowMs = 250;
// Longest pause of the receive path while the connection is lost, so that a
// stop request is seen quickly.
constexpr int32_t lostPauseMs = 50;
}  // namespace

KCanTcpDriver::KCanTcpDriver() = default;

KCanTcpDriver::~KCanTcpDriver()
{
    Disconnect();
}

bool KCanTcpDriver::Open(const char* device)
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

void KCanTcpDriver::Close()
{
    std::lock_guard<std::mutex> guard(ioLock);
    closedByOwner = true;
    Disconnect();
}

bool KCanTcpDriver::IsOpen()
{
    std::lock_guard<std::mutex> guard(ioLock);
    if (linkLost && !closedByOwner)
        return true;
    return Connect(connectTimeoutMs);
}

uint16_t KCanTcpDriver::GetPort()
{
    return RemotePort();
}

bool KCanTcpDriver::ReadFrame(KCanFrame&)
{
    return false;
}

bool KCanTcpDriver::SendFrame(const KCanFrame&)
{
    return false;
}

bool KCanTcpDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

void KCanTcpDriver::SendSetup() {}

bool KCanTcpDriver::Write(const void* bytes, int count)
{
    lastActivityMs = KAsciiCanLine::ClockMs();
    return SendBuffer(bytes, count, sendTimeoutMs);
}

bool KCanTcpDriver::ConnectNow()
{
    if (!Connect(connectTimeoutMs))
        return false;
    SetMode(1);
    return true;
}

void KCanTcpDriver::LinkUp()
{
    int32_t now = KAsciiCanLine::ClockMs();
    std::lock_guard<std::mutex> guard(ioLock);
    line.Reset();
    pendingCount = pendingPos = 0;
    lastByteMs = lastActivityMs = now;
    retryDelayMs = firstRetryMs;
    closedByOwner = false;
    linkLost = false;
}

void KCanTcpDriver::LinkLost()
{
    Disconnect();
    line.Reset();
    pendingCount = pendingPos = 0;
    lostAtMs = KAsciiCanLine::ClockMs();
    retryDelayMs = firstRetryMs;
    linkLost = true;
    printf("adapter connection lost\n");
}

int KCanTcpDriver::NextByte()
{
    if (pendingPos < pendingCount)
        return pending[pendingPos++];
    if (closedByOwner)
        return KAsciiCanLine::noByte;
    if (!IsOpenSocket()) {
        // Closed under us (a reset seen by either path).
        LinkLost();
        return KAsciiCanLine::noByte;
    }
    bool readable = false;
    Wait(&readable, nullptr, nullptr, 0);
    if (!readable) {
        if (!IsOpenSocket())
            LinkLost();
        return KAsciiCanLine::noByte;
    }
    // Readable and nothing to read means the adapter closed the connection;
    // a failed read (reset, ...) ends it as well.
    int count = Receive(pending, sizeof pending, 0, 0);
    if (count <= 0) {
        LinkLost();
        return KAsciiCanLine::noByte;
    }
    pendingCount = count;
    pendingPos = 0;
    lastByteMs = lastActivityMs = KAsciiCanLine::ClockMs();
    return pending[pendingPos++];
}

void KCanTcpDriver::Idle(std::unique_lock<std::mutex>& guard)
{
    int32_t now = KAsciiCanLine::ClockMs();
    line.NoByte(now);
    // A quiet adapter is reported every read time-out, as a read that got
    // no byte within that time.
    if (KAsciiCanLine::Elapsed(lastByteMs, now) >= ReadTimeout()) {
        ReportReadFailure(0, 1, 1);
        lastByteMs = now;
    }
    int32_t pause = KAsciiCanLine::Elapsed(lastActivityMs, now) < busyWindowMs ? busyPauseMs : quietPauseMs;
    wake.wait_for(guard, std::chrono::milliseconds(pause));
}

void KCanTcpDriver::Recover()
{
    std::unique_lock<std::mutex> guard(ioLock);
    int32_t waited = KAsciiCanLine::Elapsed(lostAtMs, KAsciiCanLine::ClockMs());
    if (closedByOwner || waited < retryDelayMs) {
        int32_t pause = closedByOwner ? lostPauseMs : std::min(lostPauseMs, retryDelayMs - waited);
        wake.wait_for(guard, std::chrono::milliseconds(std::max<int32_t>(pause, 1)));
        return;
    }
    bool connected = ConnectNow();
    if (!connected) {
        lostAtMs = KAsciiCanLine::ClockMs();
        retryDelayMs = std::min(retryDelayMs * 2, longestRetryMs);
        return;
    }
    guard.unlock();
    // Sends still fail while the set-up is under way (linkLost is set).
    SendSetup();
    guard.lock();
    if (closedByOwner || !IsOpenSocket()) {
        Disconnect();
        lostAtMs = KAsciiCanLine::ClockMs();
        return;
    }
    guard.unlock();
    LinkUp();
    printf("adapter connection restored\n");
}
