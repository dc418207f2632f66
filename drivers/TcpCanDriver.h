#pragma once
// An ASCII CAN adapter reached over TCP: the adapter's address, the
// connection it holds, and the bytes read from it gathered into lines.
//
// The receive thread reads and the serving thread writes on the one socket.
// ioLock guards the connection, the line and its acknowledgement state; it is
// held for calls that do not wait for the peer, never across the receive
// side's poll(), so a send never waits behind a read. The receive side
// blocks in poll() on the socket and a wake event, which a stop
// (CancelReceive), a close and a failed send signal.
//
// A connection that the adapter closes or resets is noticed by the receive
// path, and a LinkSupervisor brings it back: one message, then reconnect
// attempts (with the adapter set-up) after 1, 2, 4 and then every 8 s, and
// one message when it is back. Meanwhile sends fail at once and
// ReceiveFrame returns false when an attempt is due.
// A quiet adapter is reported every read time-out (2000 ms) as a read that
// got no byte.
#include <atomic>
#include <cstdint>

#include "drivers/AsciiCanLine.h"
#include "drivers/CanDriver.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/TcpStream.h"
#include "platform/WakeEvent.h"

class TcpCanDriver : public CanDriver {
public:
    TcpCanDriver();
    ~TcpCanDriver() override;

    // Stores host and port ("host" or "host:port", default port 5524);
    // connects nothing. False when the port part is not a number.
    bool Open(const char* device) override;
    // Disconnects for good: no reconnect attempts follow.
    void Close() override;
    // Connected, or reconnecting after a lost connection. Connects nothing:
    // Open connects, and the receive path reconnects.
    bool IsOpen() override;
    bool SendFrame(const CanFrame& frame) override;
    bool SendTelegram(const ComfortTelegram& telegram) override;
    void CancelReceive() override;

    // True from the loss of the connection until it is restored.
    bool IsLinkLost() const { return link.IsLost(); }
    // The adapter's address as Open stored it.
    const char* RemoteHost();
    uint16_t RemotePort();
    // The connection's socket (-1 when there is none), and whether it is
    // connected.
    int Handle();
    bool IsConnected();

    static constexpr uint16_t defaultPort = 5524;
    static constexpr int connectTimeoutMs = 100;

    // The pause after each piece of the adapter's set-up (by default
    // AsciiCanLine::setupPauseMs). CancelReceive and Close end a pause at
    // once; a test stretches it to stop the driver in the middle of a set-up.
    void SetSetupPause(int ms) { setupPauseMs = ms; }

protected:
    // The receive loop of the line: blocks until the line completes a frame
    // (true), a partial line becomes overdue, the quiet-adapter report is
    // due, the connection is lost, or CancelReceive (false). While the
    // connection is lost: one wait or one reconnect attempt (false).
    bool ReceiveLine(CanFrame& frame);
    // The receive path while the connection is lost: a wait on the wake
    // event until a reconnect attempt is due, or the attempt.
    void Recover();
    // One reconnect with the set-up (receive thread, ioLock not held).
    LinkSupervisor::Attempt Reconnect();
    // Connects; true when connected.
    bool ConnectNow() REQUIRES(ioLock);
    // Starts the receive state afresh on a new connection (after Open or a
    // reconnect); ioLock not held.
    void LinkUp();
    // The adapter set-up sent after every connect, without ioLock held;
    // nothing at this level. False when CancelReceive or Close ended it: a
    // reconnect is then not completed.
    virtual bool SendSetup();
    // One pause of the set-up, ended early by CancelReceive or Close (then
    // false). ioLock not held.
    bool SetupPause();
    // One write of the send path, with the send time-out.
    bool Write(const void* bytes, int count) REQUIRES(ioLock);

    Mutex ioLock;
    WakeEvent wake;  // ends the receive side's poll(): stop, close, failed send
    std::atomic<bool> cancelled{false};
    TcpStream connection GUARDED_BY(ioLock);
    AsciiCanLine line GUARDED_BY(ioLock);
    bool closedByOwner GUARDED_BY(ioLock) = false;
    // The receive thread recovers the connection; whether it is lost is
    // read by both paths.
    LinkSupervisor link;

private:
    void LinkLost() REQUIRES(ioLock);
    // The connection's read time-out: the longest wait of one receive.
    int ReadTimeoutMs();
    // Feeds the bytes read but not yet fed to the line; true when one
    // completed a frame (the rest stays for the next call).
    bool FeedPending(CanFrame& frame) REQUIRES(ioLock);
    // One non-blocking read after poll() said readable; false when the
    // connection has ended (LinkLost done).
    bool ReadPending() REQUIRES(ioLock);
    // How long the receive side may wait for a byte: until the quiet-adapter
    // report or a partial line's time-out is due, whichever comes first.
    int MsUntilNextDuty() REQUIRES(ioLock);
    // After a wait that got no byte: the line learns of it (a partial line
    // may be overdue), and when a whole read time-out passed since the last
    // byte the quiet adapter is reported; true then.
    bool ReportedQuietAdapter() REQUIRES(ioLock);

    // Bytes read from the socket but not yet fed to the line (receive
    // thread; under ioLock beside the line they go into).
    uint8_t pending[256] GUARDED_BY(ioLock);
    int pendingCount GUARDED_BY(ioLock) = 0;
    int pendingPos GUARDED_BY(ioLock) = 0;
    // The quiet spell since the last byte was reported.
    bool quietReported GUARDED_BY(ioLock) = false;
    // Last byte received, or connect: the quiet-adapter report.
    int32_t lastByteMs GUARDED_BY(ioLock) = 0;
    std::atomic<int> setupPauseMs{AsciiCanLine::setupPauseMs};
};
