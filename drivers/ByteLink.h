#pragma once
// A byte stream to an adapter, with its recovery: a serial port
// (SerialByteLink) or a TCP connection (TcpByteLink). A protocol runs on top
// (the ASCII CAN adapter's lines, the optical interface's telegrams): it
// takes the bytes as they come and tells the link, through LineHooks, how
// long its partial line may wait.
//
// The receive thread calls Receive in a loop; a sending thread calls Write.
// A link that is lost (a pulled USB adapter, a connection the adapter closed)
// is brought back by the receive path: "adapter connection lost" once, then a
// reopen after 1, 2 and 4 s and then every 8 s, each followed by the
// protocol's set-up, and "adapter connection restored" when it is back.
// Meanwhile no frame goes out and Receive returns false.
#include <string>

#include "platform/Status.h"

// What the protocol on top of a link does with what the link sees. Called
// on the receive thread (SetUp also on the thread that opens the link,
// through the protocol itself), never with the link's own lock held.
class LineHooks {
public:
    // A received byte; true when it completed what the protocol receives
    // (Receive then returns true).
    virtual bool TakeByte(int byte) = 0;
    // Milliseconds the partial line may still wait for its next byte; -1
    // when there is none.
    virtual int PartialWaitMs() = 0;
    // A wait ended without a byte: an overdue partial line is dropped.
    virtual void NoByte() = 0;
    // The bytes received so far cannot make a whole line (bytes were lost on
    // the line, or the port was lost).
    virtual void Broken() = 0;
    // After a reopen, before the link counts as restored (writes still
    // fail): the adapter's set-up. False when a stop ended it: the link is
    // then not restored.
    virtual bool SetUp() = 0;
    // The line starts afresh: no partial line, no acknowledgement awaited.
    virtual void Restart() = 0;

protected:
    ~LineHooks() = default;
};

// The console lines of an adapter link's loss and return, the same for
// every kind of link (its LinkSupervisor's two reports).
void ReportAdapterLinkLost();
void ReportAdapterLinkRestored();

class ByteLink {
public:
    ByteLink() = default;
    virtual ~ByteLink() = default;
    ByteLink(const ByteLink&) = delete;
    ByteLink& operator=(const ByteLink&) = delete;

    // Takes the device text and opens the port or connects. A stop or close
    // before it no longer counts. DeviceName tells the name taken from the
    // text either way. Prints nothing: a failure's text is for the caller to
    // show, as CanDriver::Open's.
    virtual Status Open(const char* device) = 0;
    // After Open and the protocol's set-up: the link is in use from now on.
    virtual void Started() = 0;
    // Closes for good: no reopen follows.
    virtual void Close() = 0;
    // Open, or lost and being brought back.
    virtual bool IsOpen() = 0;
    // True from the loss of the link until it is restored.
    virtual bool IsLost() const = 0;
    // Whether a frame may go out now: not while the link is lost or closed.
    virtual bool CanSend() = 0;
    // Writes the bytes; the set-up's go out while the link still counts as
    // lost, so a frame's sender asks CanSend first.
    virtual bool Write(const void* bytes, int count) = 0;
    // Blocks until the hooks take a byte that completes (true), the link's
    // own time limit passes, the link is lost, or CancelReceive (false).
    // While lost: one wait for the next reopen, or the reopen (false).
    virtual bool Receive(LineHooks& hooks) = 0;
    // Ends a Receive that waits, and every later wait, at once, until the
    // next Open.
    virtual void CancelReceive() = 0;
    // One pause of the adapter's set-up; false (early) when a stop or close
    // ended it.
    virtual bool SetupPause() = 0;
    // The pause SetupPause waits; a test stretches it to stop the driver in
    // the middle of a set-up.
    virtual void SetSetupPause(int ms) = 0;
    virtual const char* DeviceName() const = 0;
    // What to check when an adapter on this link never answered its set-up.
    virtual std::string SilenceAdvice(const char* deviceName) const = 0;
};
