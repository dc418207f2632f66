#pragma once
// The ASCII CAN protocol over TCP: set-up commands after connecting, frames
// as t/T/r/R lines ended by CR, and the adapter's "z"/"Z" acknowledgement of
// every transmitted frame, which comes back out of ReceiveFrame as a copy of
// the frame sent.
#include "drivers/TcpCanDriver.h"

class Can232TcpDriver : public TcpCanDriver {
public:
    Can232TcpDriver();
    ~Can232TcpDriver() override;

    // Stores the address, connects (100 ms) and sends the set-up commands.
    bool Open(const char* device) override;
    bool ReceiveFrame(CanFrame& frame) override;
    bool SendFrame(const CanFrame& frame) override;
    std::string SilenceAdvice() const override;

protected:
    bool SendSetup() override;
};
