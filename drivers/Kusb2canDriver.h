#pragma once
// The USB CAN adapter, driven through its vendor's CANAL library (loaded at
// run time, see CanalLibrary.h). The device text is the adapter's serial
// number, e.g. ED012345; frames pass one to one between KCanFrame and the
// library's message record.
#include <atomic>
#include <cstdint>

#include "drivers/KCanDriver.h"

class Kusb2canDriver : public KCanDriver {
public:
    Kusb2canDriver();
    ~Kusb2canDriver() override;

    // Binds the library and opens a channel on the adapter named by the
    // device text, at the bus's 20 kbit/s. A text of more than 20 characters
    // is refused before the library is touched.
    bool Open(const char* device) override;
    void Close() override;
    bool IsOpen() override;
    // One frame from the library's receive queue; when it has none, a pause
    // of 1 ms and false, so that the receive loop does not spin.
    bool ReceiveFrame(KCanFrame& frame) override;
    bool ReadFrame(KCanFrame& frame) override;
    // Hands the frame to the library, waiting at most 20 ms for it to go out.
    bool SendFrame(const KCanFrame& frame) override;

    // The longest device text the adapter library takes as a serial number.
    static constexpr int maxSerialText = 20;
    // Appended to the serial number: bit-rate selector 0 (explicit timing),
    // time segment 1 = 13, time segment 2 = 2, jump width 1, prescaler 100;
    // on the adapter's 32 MHz clock that is 20 kbit/s, sample point 87.5 %.
    static constexpr const char* busTiming = "; 0; 13; 2; 1; 100";
    static constexpr uint32_t sendTimeoutMs = 20;

private:
    // The library's channel handle; 0 while closed. Written by Open and
    // Close, read by the receive thread and the sending thread.
    std::atomic<int32_t> canalHandle{0};
};
