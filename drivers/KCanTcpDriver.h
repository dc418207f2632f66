#pragma once
// An ASCII CAN adapter reached over TCP: the adapter's address, the
// connection, and the bytes read from it gathered into lines.
//
// The receive thread reads and the serving thread writes on the one socket;
// both go through ioLock, which is held only for calls that do not wait for
// the peer (the receive side polls with short idle pauses instead of blocking
// in the socket, so that a send never waits behind a read). ioLock also
// guards the line and its acknowledgement state.
//
// A connection that the adapter closes or resets is noticed by the receive
// path: one message, then reconnect attempts (with the adapter set-up) after
// 1, 2, 4 and then every 8 s, and one message when it is back. Meanwhile
// sends fail at once and ReceiveFrame returns false after a short pause.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "drivers/KAsciiCanLine.h"
#include "drivers/KCanDriver.h"
#include "platform/KTcpClient.h"

class KCanTcpDriver : public KTcpClient, public KCanDriver {
public:
    KCanTcpDriver();
    ~KCanTcpDriver() override;

    // Stores host and port ("host" or "host:port", default port 5524);
    // connects nothing. False when the port part is not a number.
    bool Open(const char* device) override;
    // Disconnects for good: no reconnect attempts follow.
    void Close() override;
    // Connected, or reconnecting after a lost connection; when neither,
    // tries to connect now with a 100 ms wait.
    bool IsOpen() override;
    uint16_t GetPort() override;
    bool ReadFrame(KCanFrame& frame) override;
    bool SendFrame(const KCanFrame& frame) override;
    bool SendTelegram(const ComfortTelegram& telegram) override;

    // True from the loss of the connection until it is restored.
    bool IsLinkLost() const { return linkLost; }

    static constexpr uint16_t defaultPort = 5524;
    static constexpr int connectTimeoutMs = 100;
    static constexpr int32_t firstRetryMs = 1000;
    static constexpr int32_t longestRetryMs = 8000;

protected:
    // The next received byte, or KAsciiCanLine::noByte when none is waiting.
    // Never waits. Notices a lost connection (LinkLost). ioLock is held.
    int NextByte();
    // Nothing was received: discards an overdue partial line, reports a
    // quiet adapter every read time-out, and pauses briefly (ioLock is given
    // up meanwhile; a send ends the pause).
    void Idle(std::unique_lock<std::mutex>& guard);
    // The receive path while the connection is lost: a pause, or a
    // reconnect attempt when one is due.
    void Recover();
    // Connects (ioLock held); true when connected.
    bool ConnectNow();
    // Marks the connection as usable again after Open or a reconnect.
    void LinkUp();
    // The adapter set-up sent after every connect; nothing at this level.
    virtual void SendSetup();
    // One write of the send path, with the send time-out.
    bool Write(const void* bytes, int count);

    std::mutex ioLock;
    std::condition_variable wake;  // a send ends the receive side's idle pause
    KAsciiCanLine line;
    std::atomic<bool> linkLost{false};
    bool closedByOwner = false;

private:
    void LinkLost();

    // Bytes read from the socket but not yet fed to the line (receive thread).
    uint8_t pending[256];
    int pendingCount = 0;
    int pendingPos = 0;
    int32_t lastByteMs = 0;      // last byte received, or connect: the quiet-adapter report
    int32_t lastActivityMs = 0;  // last byte or send: short pauses while traffic is likely
    int32_t lostAtMs = 0;        // loss or last failed reconnect
    int32_t retryDelayMs = firstRetryMs;
};
