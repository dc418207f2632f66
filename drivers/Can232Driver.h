#pragma once
// The driver for CAN adapters on a serial port that speak the ASCII CAN
// protocol: 115200 baud, 8 data bits, no parity, one stop bit. Every command
// and every frame is one line of text ended by CR; the adapter answers
// commands with CR (done) or BEL (refused), forwards every bus frame as a
// t/T/r/R line and acknowledges every frame it transmitted with "z" or "Z".
//
// ReceiveFrame runs on the receive thread while SendFrame runs on a sending
// thread; the receive line and the acknowledgement state are shared under
// lineLock, and a send holds it until its frame is the last frame sent, so an
// acknowledgement always yields the frame it belongs to. ReceiveFrame blocks
// until a frame, the idle limit or CancelReceive (see SerialCanDriver); a
// partial line waits at most 50 ms for its next byte.
#include "drivers/SerialCanDriver.h"

class Can232Driver : public SerialCanDriver {
public:
    Can232Driver();
    ~Can232Driver() override;

    // Configures and opens the port, then sends the adapter's set-up.
    bool Open(const char* device) override;
    bool ReceiveFrame(CanFrame& frame) override;
    bool SendFrame(const CanFrame& frame) override;
    // The adapter takes frames only.
    bool SendTelegram(const ComfortTelegram& telegram) override;

    bool AwaitingAck();
    std::string SilenceAdvice() const override;

protected:
    // The adapter's set-up commands with their pauses (after open and after
    // every reopen of a lost port).
    bool SendSetup() override;
};
