#pragma once
// The ASCII CAN protocol over TCP: set-up commands after connecting, frames
// as t/T/r/R lines ended by CR, and the adapter's "z"/"Z" acknowledgement of
// every transmitted frame, which comes back out of ReceiveFrame as a copy of
// the frame sent.
#include "drivers/KCanTcpDriver.h"

class KCan232Tcp : public KCanTcpDriver {
public:
    KCan232Tcp();
    ~KCan232Tcp() override;

    // Stores the address, connects (100 ms) and sends the set-up commands.
    bool Open(const char* device) override;
    bool ReceiveFrame(KCanFrame& frame) override;
    bool SendFrame(const KCanFrame& frame) override;

    // Each piece is followed by a pause of 100 ms: end any partial command,
    // close the channel, forward received frames and acknowledge sent ones,
    // ask the version, 20 kbit/s, open the channel.
    static constexpr const char* setupPieces[] = {"\r", "C\r", "X1\r", "V\r", "S1\r", "O\r"};
    static constexpr int setupPauseMs = 100;

protected:
    void SendSetup() override;
};
