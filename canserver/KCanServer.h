#pragma once
// Owns the one CAN driver of a program and a thread that does nothing but
// receive: every frame the driver delivers is numbered and stored in a ring of
// 10240 records, which the one serving thread empties in arrival order. The
// bus never waits for the consumer; when it falls behind, the oldest unread
// frames are overwritten.
//
// One producer (the receive thread: Run, PutFrame) and one consumer
// (GetFrame, SendFrame, SendTelegram). ringLock guards the slots and the index
// steps; the indices are atomic because GetFrame peeks at them unlocked.
#include <atomic>
#include <cstdint>
#include <memory>

#include "can/ComfortTelegram.h"
#include "can/KCanFrame.h"
#include "drivers/DeviceKind.h"
#include "drivers/KCanDriver.h"
#include "platform/KCriticalSection.h"
#include "platform/KThread.h"

class KCanServer : public KThread {
public:
    KCanServer();
    // Stops the receive thread and waits for it, then closes and deletes the driver.
    ~KCanServer() override;

    // Chooses, creates and opens the driver (once: a second call fails at once,
    // even after a failed first one). Prints nothing itself.
    bool Open(const char* device);

    // Called by the receive thread only. When the ring is full the oldest
    // unread frame is given up.
    void PutFrame(const KCanFrame& frame);
    // The oldest unread frame; false (frame untouched) when the ring is empty.
    bool GetFrame(KCanFrame& frame);

    bool SendFrame(const KCanFrame& frame);
    bool SendTelegram(const ComfortTelegram& telegram);

    KCanDriver* Driver() { return driver.get(); }
    DeviceKind GetDriverKind() const { return driverKind; }
    // Only before Open: dk_optical makes Open take the optical interface
    // whatever the device text is.
    void SetDriverKind(DeviceKind kind) { driverKind = kind; }
    // Only before Open: a driver supplied by the caller is opened instead of
    // one chosen from the device text.
    void AdoptDriver(std::unique_ptr<KCanDriver> newDriver);
    bool IsTracing() const { return trace; }
    void SetTrace(bool on) { trace = on; }

    static constexpr int32_t ringCapacity = 10240;

protected:
    void Run() override;
    // Stops the receive thread and waits for its end. Every class that can
    // be the most derived one calls it in its own destructor: once a base
    // destructor has begun, a thread that is only now calling Run would see
    // the object's type change under it.
    void EndReceiveThread();
    int32_t NextIndex(int32_t i) const { return (i + capacity + 1) % capacity; }

    int32_t nextCounter = 0;  // receive thread only
    bool opened = false;
    KCriticalSection ringLock;
    const int32_t capacity = ringCapacity;
    std::atomic<int32_t> writeIndex{0};  // slot of the most recently stored frame
    std::atomic<int32_t> readIndex{0};   // slot of the most recently taken frame
    std::unique_ptr<KCanFrame[]> ring;
    std::unique_ptr<KCanDriver> driver;
    std::atomic<bool> trace{false};
    DeviceKind driverKind = dk_unknown;
};
