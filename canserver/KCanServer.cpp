#include "canserver/KCanServer.h"

#include "drivers/DeviceSelection.h"

KCanServer::KCanServer()
    : ring(new KCanFrame[ringCapacity]())
{
}

KCanServer::~KCanServer()
{
    // The driver is never released while Run may still use it.
    EndReceiveThread();
    if (driver) {
        driver->Close();
        driver.reset();
    }
}

void KCanServer::EndReceiveThread()
{
    RequestStop();
    if (!IsTerminated())
        WaitFor();
}

void KCanServer::AdoptDriver(std::unique_ptr<KCanDriver> newDriver)
{
    if (!opened)
        driver = std::move(newDriver);
}

bool KCanServer::Open(const char* device)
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

void KCanServer::Run()
{
    if (!driver || !driver->IsOpen())
        RequestStop();
    while (!IsStopRequested()) {
        KCanFrame frame;
        frame.Clear();
        if (driver->ReceiveFrame(frame)) {
            frame.counter = static_cast<uint32_t>(nextCounter);
            ++nextCounter;
            PutFrame(frame);
        }
    }
}

void KCanServer::PutFrame(const KCanFrame& frame)
{
    if (!ringLock.Enter())
        return;
    int32_t write = NextIndex(writeIndex.load(std::memory_order_relaxed));
    writeIndex.store(write, std::memory_order_release);
    int32_t read = readIndex.load(std::memory_order_relaxed);
    if (read == write)
        readIndex.store(NextIndex(read), std::memory_order_release);  // full: the oldest unread frame goes
    ring[write] = frame;
    ringLock.Leave();
}

bool KCanServer::GetFrame(KCanFrame& frame)
{
    // A stale answer of this unlocked test only delays a frame to the next call.
    if (writeIndex.load(std::memory_order_acquire) == readIndex.load(std::memory_order_acquire))
        return false;
    if (!ringLock.Enter())
        return false;
    bool taken = false;
    int32_t read = readIndex.load(std::memory_order_relaxed);
    if (writeIndex.load(std::memory_order_relaxed) != read) {
        read = NextIndex(read);
        readIndex.store(read, std::memory_order_release);
        frame = ring[read];
        taken = true;
    }
    ringLock.Leave();
    return taken;
}

bool KCanServer::SendFrame(const KCanFrame& frame)
{
    return driver ? driver->SendFrame(frame) : false;
}

bool KCanServer::SendTelegram(const ComfortTelegram& telegram)
{
    return driver ? driver->SendTelegram(telegram) : false;
}
