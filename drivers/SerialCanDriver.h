#pragma once
// A CAN driver on a serial port: the port it holds, the blocking receive
// loop that hands received bytes to the concrete driver's assembly, and the
// recovery of a port that hung up. Both serial drivers (the ASCII CAN adapter
// and the optical interface) build on it; on its own it carries no traffic.
//
// Receiving blocks in poll() on the port and a wake event: until a byte
// comes, a partial line's time limit passes (the concrete driver tells how
// long its partial line may wait), the idle limit passes, or CancelReceive
// is called.
//
// A port that hangs up (a pulled USB adapter) is noticed by the receive
// thread, and a LinkSupervisor brings it back: "adapter connection lost"
// once, then the same path is reopened with the stored settings (and the
// concrete driver's set-up) after 1, 2 and 4 s and then every 8 s, and
// "adapter connection restored" when it is back. Meanwhile sends fail at
// once and ReceiveFrame returns false.
//
// The receive thread fills the line while a sending thread empties it after
// each send; lineLock guards the line and everything the two paths share in
// it. The recovery is the receive thread's; whether the port is lost is read
// by both.
#include <atomic>
#include <cstdint>
#include <functional>

#include "drivers/AsciiCanLine.h"
#include "drivers/CanDriver.h"
#include "drivers/SerialPort.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/WakeEvent.h"

class SerialCanDriver : public CanDriver {
public:
    SerialCanDriver();
    ~SerialCanDriver() override;

    // Open is CanDriver's (it only stores the device text); the concrete
    // drivers configure and open the port in theirs (OpenPort).
    using CanDriver::Open;
    // Closes the port (see SerialPort::Close).
    void Close() override;
    bool IsOpen() override;
    bool ReceiveFrame(CanFrame& frame) override;
    bool SendFrame(const CanFrame& frame) override;
    bool SendTelegram(const ComfortTelegram& telegram) override;
    void CancelReceive() override;

    static constexpr int lineFull = AsciiCanLine::lineFull;
    // The port's "no byte" passes straight into the line assembly.
    static_assert(comm_no_byte == AsciiCanLine::noByte, "one no-byte value for port and line");

    // Bytes of the partial line received so far.
    int LineLength();
    int32_t ByteTimeout();
    void SetByteTimeout(int32_t ms);

    // True from the hang-up of the port until it is reopened.
    bool IsLinkLost() const { return link.IsLost(); }

    // Longest wait of one ReceiveFrame without a byte; a program stops its
    // receive thread through CancelReceive, not by this limit.
    static constexpr int idleLimitMs = 1000;
    // A shorter limit for a caller that polls the driver itself (a harness
    // that receives until the line is quiet); 1 to idleLimitMs.
    void SetIdleLimit(int ms);

    // The pause after each piece of the adapter's set-up (by default
    // AsciiCanLine::setupPauseMs). CancelReceive ends a pause at once; a
    // test stretches it to stop the driver in the middle of a set-up.
    void SetSetupPause(int ms) { setupPauseMs = ms; }

protected:
    // Stores the device text, and when it names a "comN" port takes N as the
    // port number, as the serial drivers do before opening the port.
    void TakeDeviceText(const char* device);
    // Opens the port with the stored settings and makes the driver usable
    // again: no loss, no cancel, recovery rhythm from the start.
    bool OpenPort();
    void ClearLine();

    // The receive loop: feeds every byte to take (receive thread, no lock
    // held) until take returns true (then true), and waits at most the idle
    // limit for bytes. False on the idle limit, a cancel, a loss of the
    // port, or during the recovery (one pause or one reopen attempt).
    bool ReceiveBytes(const std::function<bool(int byte)>& take);
    // Milliseconds the partial line may still wait for its next byte; -1
    // when there is none. lineLock is not held.
    virtual int PartialLineWaitMs();
    // No byte came in time: an overdue partial line is dropped.
    virtual void NoByte();
    // Sent after every successful reopen, before the link counts as restored
    // (sends still fail meanwhile); the adapter's set-up. Nothing here.
    // False when CancelReceive ended it: the link is then not restored.
    virtual bool SendSetup();
    // One pause of the set-up, ended early by CancelReceive (then false).
    bool SetupPause();

    // The sending thread writes while the receive thread reads (the port
    // keeps its descriptor safe); the concrete driver sets its settings
    // before OpenPort, while neither runs.
    SerialPort port;
    Mutex lineLock;
    AsciiCanLine line GUARDED_BY(lineLock);

private:
    void LinkLost();
    // One reopen with the set-up (receive thread).
    LinkSupervisor::Attempt Reopen();

    int idleLimit = idleLimitMs;  // set before receiving starts
    std::atomic<int> setupPauseMs{AsciiCanLine::setupPauseMs};
    WakeEvent cancelEvent;
    std::atomic<bool> cancelled{false};
    // The receive thread recovers the port; its loss is read by both paths.
    LinkSupervisor link;
};
