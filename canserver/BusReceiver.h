#pragma once
// Owns the one CAN driver of a program and a thread that does nothing but
// receive: every frame the driver delivers is numbered and stored in a ring of
// 10240 records, which a reader (irmimic) empties in arrival order. The bus
// never waits for the reader; when it falls behind, the oldest unread frames
// are overwritten.
//
// A request that waits for its answer does not read the ring: it holds a
// Claim, and the receive thread hands it the frames its test accepts, as they
// come, waking that request and no other thread. Frames before the claim
// never reach it.
//
// One producer (the receive thread: PutFrame). ringLock guards the ring,
// claimLock the claim; each is held only to copy a frame. The stop has a
// condition of its own, so a rest between requests is not woken by traffic.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "can/BusTap.h"
#include "can/ComfortTelegram.h"
#include "can/CanFrame.h"
#include "drivers/DeviceKind.h"
#include "drivers/CanDriver.h"
#include "platform/Deadline.h"
#include "platform/Mutex.h"
#include "platform/Status.h"
#include "platform/StoppableThread.h"
#include "platform/WakeEvent.h"

class BusReceiver final {
public:
    BusReceiver();
    // Stops the receive thread and waits for it, then closes and deletes the driver.
    ~BusReceiver();
    BusReceiver(const BusReceiver&) = delete;
    BusReceiver& operator=(const BusReceiver&) = delete;

    // Chooses, creates and opens the driver (once: a second call fails at once,
    // even after a failed first one). Prints nothing itself: a failure is the
    // driver's (see CanDriver::Open), or StatusCode::invalid without a text
    // when no driver fits the device text or the receiver was opened before.
    Status Open(const char* device);
    // Starts the receive thread and returns once it runs. When the driver
    // is not open the thread stops itself at once: IsStopRequested() is then
    // true on return.
    void Start();
    // Ends the receive thread's wait on the driver and every wait for a
    // frame at once; returns without waiting for the thread.
    void RequestStop();
    bool IsStopRequested() const { return receiveThread.IsStopRequested(); }
    // The receive thread was started and has not ended.
    bool IsReceiving() const { return receiveThread.IsStarted() && !receiveThread.IsTerminated(); }

    // Called by the receive thread only. When the ring is full the oldest
    // unread frame is given up.
    void PutFrame(const CanFrame& frame);
    // The oldest unread frame; false (frame untouched) when the ring is empty.
    bool GetFrame(CanFrame& frame);
    // Waits until the deadline; true (at once) when the receiver stops.
    bool WaitForStop(const Deadline& deadline);
    // Readable while frames may be waiting in the ring: for a reader that
    // waits on other descriptors too. GetFrame until false, then wait again.
    // Only signalled once a reader has asked for it.
    WakeEvent& FrameSignal();

    // A request's claim on the frames that may answer it, from construction
    // to destruction. One claim at a time (the request engine's turns see
    // to that).
    class Claim {
    public:
        using FrameTest = std::function<bool(const CanFrame&)>;
        // accepts runs on the receive thread, once per frame.
        Claim(BusReceiver& receiver, FrameTest accepts);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        // The oldest frame handed over and not yet taken, waiting for one
        // until the deadline; false when none came in time or the receiver
        // stops. A frame that came in time is taken even when the caller
        // looks late: the deadline only ends the wait for more.
        bool Wait(CanFrame& frame, const Deadline& deadline);

    private:
        BusReceiver& owner;
    };

    // Only before Start: tap hears every frame received and every frame
    // sent, and the driver's error frames and bus-state changes. It must
    // outlive the receiver.
    void AddTap(BusTap& tap);

    // Tells the taps, then hands the frame to the driver.
    bool SendFrame(const CanFrame& frame);
    bool SendTelegram(const ComfortTelegram& telegram);

    CanDriver* Driver() { return driver.get(); }
    DeviceKind GetDriverKind() const { return driverKind; }
    // Only before Open: dk_optical makes Open take the optical interface
    // whatever the device text is.
    void SetDriverKind(DeviceKind kind) { driverKind = kind; }
    // Only before Open: a driver supplied by the caller is opened instead of
    // one chosen from the device text.
    void AdoptDriver(std::unique_ptr<CanDriver> newDriver);

    static constexpr int32_t ringCapacity = 10240;

private:
    int32_t NextIndex(int32_t i) const { return (i + 1) % capacity; }
    // The receive thread's body.
    void Receive();
    // The stop request's wake: ends the driver's wait and every frame wait.
    void WakeAll();

    // Filled before the receive thread starts.
    BusTapList taps;

    // Set before the receive thread starts (Open, AdoptDriver, SetDriverKind),
    // then only read.
    bool opened = false;
    DeviceKind driverKind = dk_unknown;
    std::unique_ptr<CanDriver> driver;

    uint32_t nextCounter = 0;  // receive thread only; wraps after 2^32 frames
    const int32_t capacity = ringCapacity;
    Mutex ringLock;
    int32_t writeIndex GUARDED_BY(ringLock) = 0;  // slot of the most recently stored frame
    int32_t readIndex GUARDED_BY(ringLock) = 0;   // slot of the most recently taken frame
    std::vector<CanFrame> ring GUARDED_BY(ringLock);
    WakeEvent frameWaiting;
    std::atomic<bool> frameSignalWanted{false};
    // The claim: its test and the frames handed over but not yet taken.
    // claimOpen lets the receive thread pass by without the lock when
    // nobody claims.
    Mutex claimLock;
    std::condition_variable claimHanded;
    std::atomic<bool> claimOpen{false};
    Claim::FrameTest claimTest GUARDED_BY(claimLock);
    std::deque<CanFrame> claimed GUARDED_BY(claimLock);
    Mutex stopLock;
    std::condition_variable stopChanged;
    // Start hand-shake: Start returns once the body has begun.
    Mutex startLock;
    std::condition_variable startSignal;
    bool bodyBegun GUARDED_BY(startLock) = false;
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread receiveThread{[this] { Receive(); }, [this] { WakeAll(); }};
};
