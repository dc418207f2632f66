#pragma once
// A TCP connection to a network adapter as a byte link: the adapter's
// address, the connection, and a receive that hands each byte read to the
// protocol's hooks.
//
// The receive thread reads and a sending thread writes on the one socket.
// ioLock guards the connection and its state; it is held for calls that do
// not wait for the peer, never across the receive side's poll() and never
// while a hook runs, so a send never waits behind a read. The receive side
// blocks in poll() on the socket and a wake event, which a stop
// (CancelReceive), a close and a failed write signal.
//
// A connection that the adapter closes or resets is noticed by the receive
// path and brought back (see ByteLink). A quiet adapter is reported every
// read time-out (2000 ms) as a read that got no byte. The socket prints
// nothing: its failures are reported here, in the lines the adapter links
// have always printed (platform/SocketErrors.h).
#include <atomic>
#include <cstdint>
#include <string>

#include "drivers/ByteLink.h"
#include "drivers/CanDriver.h"
#include "platform/LinkSupervisor.h"
#include "platform/Mutex.h"
#include "platform/TcpSocket.h"
#include "platform/WakeEvent.h"

class TcpByteLink final : public ByteLink {
public:
    TcpByteLink();
    ~TcpByteLink() override;

    // Stores host and port ("host" or "host:port", default port 5524);
    // connects nothing. False when the port part is not a number (the
    // earlier address stays).
    bool SetAddress(const char* device);
    // SetAddress, then connects within 100 ms. A failed connect is
    // StatusCode::unreachable without a text: the socket prints why itself.
    Status Open(const char* device) override;
    void Started() override;
    // Disconnects for good: no reconnect attempts follow.
    void Close() override;
    // Connected, or reconnecting after a lost connection. Connects nothing:
    // Open connects, and the receive path reconnects.
    bool IsOpen() override;
    bool IsLost() const override { return link.IsLost(); }
    bool CanSend() override;
    bool Write(const void* bytes, int count) override;
    bool Receive(LineHooks& hooks) override;
    void CancelReceive() override;
    // Ended early by CancelReceive or Close.
    bool SetupPause() override;
    void SetSetupPause(int ms) override { setupPauseMs = ms; }
    const char* DeviceName() const override { return deviceName; }
    std::string SilenceAdvice(const char* name) const override;

    // The adapter's address as SetAddress stored it.
    const char* RemoteHost();
    uint16_t RemotePort();
    // The connection's socket (-1 when there is none), and whether it is
    // connected.
    int Handle();
    bool IsConnected();

    static constexpr uint16_t defaultPort = 5524;
    static constexpr int connectTimeoutMs = 100;
    // The longest wait of one receive: a quiet adapter is reported after it.
    static constexpr int readTimeoutMs = 2000;

private:
    // Connects unless connected; true when connected.
    bool ConnectNow() REQUIRES(ioLock);
    // Ends the connection and closes the socket.
    void Disconnect() REQUIRES(ioLock);
    // The receive state afresh on a new connection (after Open or a
    // reconnect).
    void LinkUp();
    void LinkLost() REQUIRES(ioLock);
    // The receive path while the connection is lost: a wait on the wake
    // event until a reconnect attempt is due, or the attempt.
    void Recover(LineHooks& hooks);
    // One reconnect with the set-up (receive thread, ioLock not held).
    LinkSupervisor::Attempt Reconnect(LineHooks& hooks);
    // One non-blocking read after poll() said readable; false when the
    // connection has ended (LinkLost done).
    bool ReadPending() REQUIRES(ioLock);
    // How long the receive side may wait before the quiet-adapter report.
    int MsUntilQuietReport() REQUIRES(ioLock);
    // After a wait that got no byte: when a whole read time-out passed since
    // the last byte, the quiet adapter is reported; true then.
    bool ReportedQuietAdapter() REQUIRES(ioLock);

    char deviceName[deviceTextBuffer] = {};
    Mutex ioLock;
    WakeEvent wake;  // ends the receive side's poll(): stop, close, failed write
    std::atomic<bool> cancelled{false};
    TcpSocket connection GUARDED_BY(ioLock);
    char remoteHost[deviceTextBuffer] GUARDED_BY(ioLock) = {};
    uint16_t remotePort GUARDED_BY(ioLock) = 0;
    bool closedByOwner GUARDED_BY(ioLock) = false;
    // The quiet spell since the last byte was reported.
    bool quietReported GUARDED_BY(ioLock) = false;
    // Last byte received, or connect: the quiet-adapter report.
    int32_t lastByteMs GUARDED_BY(ioLock) = 0;
    // Bytes read from the socket but not yet taken by the hooks: the
    // receive thread's alone (and the opening thread's before it runs).
    uint8_t pending[256] = {};
    int pendingCount = 0;
    int pendingPos = 0;
    std::atomic<int> setupPauseMs;
    // The receive thread recovers the connection; whether it is lost is
    // read by both paths.
    LinkSupervisor link;
};
