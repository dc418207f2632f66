#pragma once
// A serial port as a byte link: the port, a blocking receive that hands each
// byte to the protocol's hooks, and the recovery of a port that hung up.
//
// Receive blocks in poll() on the port and a wake event: until a byte comes,
// the partial line's time limit passes (the hooks tell it), the idle limit
// passes, or CancelReceive. Bytes lost on the line (a framing, parity or
// overrun error) break the partial line.
//
// A port that hangs up (a pulled USB adapter) is noticed by the receive
// thread: the same path is reopened with the stored settings, then the
// protocol's set-up is sent (see ByteLink). The port keeps its descriptor
// safe for a sending thread that writes while the receive thread reads.
#include <atomic>
#include <string>

#include "drivers/ByteLink.h"
#include "drivers/CanDriver.h"
#include "drivers/SerialPort.h"
#include "platform/LinkSupervisor.h"
#include "platform/WakeEvent.h"

// The line settings a protocol needs of its port (SerialPort's codes).
struct SerialLinkSettings {
    int baudRate;
    int stopBits;  // 0: one, 2: two
    int parity;    // 0: none, 2: even
    int dtr;       // 0 off, 1 on
    bool rts;
};

class SerialByteLink final : public ByteLink {
public:
    // The ASCII CAN adapter: 115200 baud, 8 data bits, no parity, one stop
    // bit, DTR and RTS on.
    static constexpr SerialLinkSettings asciiAdapter{115200, 0, 0, 1, true};
    // The optical service interface: 2400 baud, 8 data bits, even parity,
    // two stop bits, DTR off, RTS on.
    static constexpr SerialLinkSettings opticalInterface{2400, 2, 2, 0, true};

    explicit SerialByteLink(SerialLinkSettings settings);
    ~SerialByteLink() override;

    // The device text names the port: a path, or "comN" for port N.
    // A failure is the port's (see SerialPort::Open).
    Status Open(const char* device) override;
    void Started() override {}
    // Closes the port (see SerialPort::Close).
    void Close() override;
    bool IsOpen() override;
    bool IsLost() const override { return link.IsLost(); }
    bool CanSend() override { return !link.IsLost(); }
    bool Write(const void* bytes, int count) override;
    bool Receive(LineHooks& hooks) override;
    void CancelReceive() override;
    bool SetupPause() override;
    void SetSetupPause(int ms) override { setupPauseMs = ms; }
    const char* DeviceName() const override { return deviceName; }
    std::string SilenceAdvice(const char* name) const override;

    // Longest wait of one Receive without a byte; a program stops its
    // receive thread through CancelReceive, not by this limit.
    static constexpr int idleLimitMs = 1000;
    // A shorter limit for a caller that polls the link itself (a harness
    // that receives until the line is quiet); 1 to idleLimitMs. Before
    // receiving starts.
    void SetIdleLimit(int ms);

private:
    // One reopen with the protocol's set-up (receive thread).
    LinkSupervisor::Attempt Reopen(LineHooks& hooks);

    const SerialLinkSettings lineSettings;
    SerialPort port;
    char deviceName[deviceTextBuffer] = {};
    int idleLimit = idleLimitMs;
    std::atomic<int> setupPauseMs;
    WakeEvent cancelEvent;
    std::atomic<bool> cancelled{false};
    // The receive thread recovers the port; its loss is read by both paths.
    LinkSupervisor link;
};
