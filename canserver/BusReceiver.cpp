#include "canserver/BusReceiver.h"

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

bool BusReceiver::Open(const char* device)
{
    if (opened)
        return false;
    opened = true;
    if (!driver) {
        driverKind = SelectDeviceKind(device, driverKind);
        driver = CreateDriver(driverKind);
        if (!driver)
            return false;
    }
    return driver->Open(device);
}

void BusReceiver::Start()
{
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
        MutexLock guard(ringLock);
        frameArrived.notify_all();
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
    // Woken after the lock is free, so the consumer does not wake only to
    // wait for the lock.
    if (static_cast<int64_t>(frame.canId) != quietId)
        frameArrived.notify_all();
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

bool BusReceiver::WaitForFrame(CanFrame& frame, const Deadline& deadline)
{
    MutexLock guard(ringLock);
    auto ready = [this]() REQUIRES(ringLock) { return writeIndex != readIndex || receiveThread.IsStopRequested(); };
    if (deadline.IsNever())
        guard.Wait(frameArrived, ready);
    else if (!guard.WaitUntil(frameArrived, deadline.When(), ready))
        return false;
    if (writeIndex == readIndex)
        return false;  // stopping
    readIndex = NextIndex(readIndex);
    frame = ring[readIndex];
    return true;
}

bool BusReceiver::WaitForStop(const Deadline& deadline)
{
    MutexLock guard(ringLock);
    auto stopping = [this] { return receiveThread.IsStopRequested(); };
    if (deadline.IsNever()) {
        guard.Wait(frameArrived, stopping);
        return true;
    }
    return guard.WaitUntil(frameArrived, deadline.When(), stopping);
}

bool BusReceiver::SendFrame(const CanFrame& frame)
{
    return driver ? driver->SendFrame(frame) : false;
}

bool BusReceiver::SendTelegram(const ComfortTelegram& telegram)
{
    return driver ? driver->SendTelegram(telegram) : false;
}
