#include "canserver/BusReceiver.h"

#include <string>

#include "drivers/DeviceSelection.h"

BusReceiver::BusReceiver() : ring(ringCapacity)
{}

BusReceiver::~BusReceiver()
{
    // The driver is never released while the receive thread may still use it.
    receiveThread.RequestStop();
    receiveThread.WaitFor();
    if (driver) {
        driver->Close();
        driver.reset();
    }
}

void BusReceiver::AdoptDriver(std::unique_ptr<CanDriver> newDriver)
{
    if (!opened)
        driver = std::move(newDriver);
}

Status BusReceiver::Open(const char* device)
{
    if (opened)
        return Status::Failure(StatusCode::invalid, std::string());
    opened = true;
    if (!driver) {
        driverKind = SelectDeviceKind(device, driverKind);
        driver = CreateDriver(driverKind);
        if (!driver)
            return Status::Failure(StatusCode::invalid, std::string());
    }
    return driver->Open(device);
}

void BusReceiver::Start()
{
    if (driver && !taps.Empty())
        driver->SetEventTap(&taps);
    receiveThread.Start();
    if (!receiveThread.IsStarted())
        return;  // stopped before it started
    MutexLock guard(startLock);
    guard.Wait(startSignal, [this]() REQUIRES(startLock) { return bodyBegun; });
}

void BusReceiver::RequestStop()
{
    receiveThread.RequestStop();
}

void BusReceiver::WakeAll()
{
    if (driver)
        driver->CancelReceive();
    {
        MutexLock guard(claimLock);
        claimHanded.notify_all();
    }
    {
        MutexLock guard(stopLock);
        stopChanged.notify_all();
    }
    frameWaiting.Signal();
}

void BusReceiver::Receive()
{
    // A driver that is not open ends the thread before it receives
    // anything, as a stop of its own that the owner can see.
    bool usable = driver && driver->IsOpen();
    if (!usable)
        receiveThread.RequestStop();
    {
        MutexLock guard(startLock);
        bodyBegun = true;
        startSignal.notify_all();
    }
    if (!usable)
        return;
    while (!receiveThread.IsStopRequested()) {
        CanFrame frame;
        frame.Clear();
        if (driver->ReceiveFrame(frame)) {
            // The adapter's confirmation of a frame of ours is when that
            // frame was on the bus.
            const bool ownEcho = (frame.driverFlags & frame_own_echo) != 0;
            frame.driverFlags &= ~frame_own_echo;
            if (!taps.Empty())
                taps.FrameSeen(frame, ownEcho, WallClockNow());
            frame.counter = nextCounter++;
            PutFrame(frame);
        }
    }
}

void BusReceiver::PutFrame(const CanFrame& frame)
{
    {
        MutexLock guard(ringLock);
        writeIndex = NextIndex(writeIndex);
        if (readIndex == writeIndex)
            readIndex = NextIndex(readIndex);  // full: the oldest unread frame goes
        ring[writeIndex] = frame;
    }
    if (claimOpen.load(std::memory_order_acquire)) {
        bool handed = false;
        {
            MutexLock guard(claimLock);
            // A claimant that stopped taking (it cannot, within its budget
            // of a second, but a test may) loses the oldest, as the ring does.
            if (claimTest && claimTest(frame)) {
                if (claimed.size() >= static_cast<size_t>(ringCapacity))
                    claimed.pop_front();
                claimed.push_back(frame);
                handed = true;
            }
        }
        // Woken after the lock is free, so the claimant does not wake only
        // to wait for the lock.
        if (handed)
            claimHanded.notify_one();
    }
    if (frameSignalWanted.load(std::memory_order_acquire))
        frameWaiting.Signal();
}

bool BusReceiver::GetFrame(CanFrame& frame)
{
    MutexLock guard(ringLock);
    if (writeIndex == readIndex)
        return false;
    readIndex = NextIndex(readIndex);
    frame = ring[readIndex];
    return true;
}

WakeEvent& BusReceiver::FrameSignal()
{
    frameSignalWanted.store(true, std::memory_order_release);
    return frameWaiting;
}

bool BusReceiver::WaitForStop(const Deadline& deadline)
{
    auto stopping = [this] { return receiveThread.IsStopRequested(); };
    // A rest that is already over costs no wait (the bus gap after a pause).
    if (stopping() || deadline.Passed())
        return stopping();
    MutexLock guard(stopLock);
    if (deadline.IsNever()) {
        guard.Wait(stopChanged, stopping);
        return true;
    }
    return guard.WaitUntil(stopChanged, deadline.When(), stopping);
}

BusReceiver::Claim::Claim(BusReceiver& receiver, FrameTest accepts) : owner(receiver)
{
    MutexLock guard(owner.claimLock);
    owner.claimed.clear();
    owner.claimTest = std::move(accepts);
    owner.claimOpen.store(true, std::memory_order_release);
}

BusReceiver::Claim::~Claim()
{
    MutexLock guard(owner.claimLock);
    owner.claimOpen.store(false, std::memory_order_release);
    owner.claimTest = nullptr;
    owner.claimed.clear();
}

bool BusReceiver::Claim::Wait(CanFrame& frame, const Deadline& deadline)
{
    MutexLock guard(owner.claimLock);
    auto ready = [this]() REQUIRES(owner.claimLock) {
        return !owner.claimed.empty() || owner.receiveThread.IsStopRequested();
    };
    if (deadline.IsNever())
        guard.Wait(owner.claimHanded, ready);
    else if (!guard.WaitUntil(owner.claimHanded, deadline.When(), ready))
        return false;
    if (owner.claimed.empty())
        return false;  // stopping
    frame = owner.claimed.front();
    owner.claimed.pop_front();
    return true;
}

void BusReceiver::AddTap(BusTap& tap)
{
    taps.Add(tap);
}

bool BusReceiver::SendFrame(const CanFrame& frame)
{
    if (!driver)
        return false;
    // An adapter that confirms its frames tells the taps then.
    if (!taps.Empty() && !driver->EchoesSentFrames())
        taps.FrameSeen(frame, true, WallClockNow());
    return driver->SendFrame(frame);
}

bool BusReceiver::SendTelegram(const ComfortTelegram& telegram)
{
    if (!driver)
        return false;
    CanFrame frame;
    frame.Clear();
    if (!taps.Empty() && !driver->EchoesSentFrames() && TelegramToFrame(telegram, frame))
        taps.FrameSeen(frame, true, WallClockNow());
    return driver->SendTelegram(telegram);
}
