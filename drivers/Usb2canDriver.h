#pragma once
// The USB CAN adapter, driven through its vendor's CANAL library (loaded at
// run time, see CanalLibrary.h). The device text is the adapter's serial
// number, e.g. ED012345; frames pass one to one between CanFrame and the
// library's message record.
//
// Receiving blocks in the library's own blocking receive, for at most the
// receive limit. The library offers no way to end that wait from outside, so
// the limit is also the longest a stop (CancelReceive) waits for the receive
// thread; every other wait of the driver ends on the stop at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "drivers/CanDriver.h"
#include "platform/Deadline.h"
#include "platform/Mutex.h"

class Usb2canDriver : public CanDriver {
public:
    // The longest one ReceiveFrame waits in the library: short, so that a
    // stop is seen within it, and long enough that an idle receive thread
    // wakes only 100 times a second.
    static constexpr uint32_t defaultReceiveLimitMs = 10;

    explicit Usb2canDriver(uint32_t receiveLimitMs = defaultReceiveLimitMs);
    ~Usb2canDriver() override;

    // Binds the library and opens a channel on the adapter named by the
    // device text, at the bus's 20 kbit/s. A text of more than 20 characters
    // is refused before the library is touched (StatusCode::invalid). A
    // library that does not bind answers its own failure (see
    // LoadCanalLibrary); an adapter the library does not open,
    // StatusCode::noDevice. Neither the refused text nor the adapter has a
    // text to tell.
    Status Open(const char* device) override;
    void Close() override;
    bool IsOpen() override;
    // One frame from the library, waiting for it at most the receive limit.
    // Without a frame the call takes the whole limit even when the library
    // answers at once (a closed channel, an adapter gone), so that the
    // receive loop does not spin; that rest of the limit ends on a stop.
    bool ReceiveFrame(CanFrame& frame) override;
    void CancelReceive() override;
    // Hands the frame to the library, waiting at most 20 ms for it to go out.
    bool SendFrame(const CanFrame& frame) override;

    // The longest device text the adapter library takes as a serial number.
    static constexpr int maxSerialText = 20;
    // Appended to the serial number: bit-rate selector 0 (explicit timing),
    // time segment 1 = 13, time segment 2 = 2, jump width 1, prescaler 100;
    // on the adapter's 32 MHz clock that is 20 kbit/s, sample point 87.5 %.
    static constexpr const char* busTiming = "; 0; 13; 2; 1; 100";
    static constexpr uint32_t sendTimeoutMs = 20;

private:
    // Waits until the deadline or a stop, whichever comes first.
    void WaitForCancel(const Deadline& until);

    const uint32_t receiveLimitMs;
    // The library's channel handle; 0 while closed. Written by Open and
    // Close, read by the receive thread and the sending thread.
    std::atomic<int32_t> canalHandle{0};
    // Set by CancelReceive, cleared by Open; cancelSignal wakes the wait of
    // WaitForCancel.
    Mutex cancelLock;
    std::condition_variable cancelSignal;
    std::atomic<bool> cancelled{false};
};
