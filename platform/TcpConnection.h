#pragma once
// One outgoing TCP connection, owned by this object: connect to a host name
// (every address it resolves to, in turn), whole sends, and receives that
// wait with a time-out. Nothing is printed; failures come back as results
// with a text for the user. A wake event given at construction ends every
// wait at once while it is signalled (resolving a host name is no wait).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"

class WakeEvent;

enum class ReceiveResult {
    data,      // at least one byte arrived
    closed,    // the peer closed (or reset) the connection
    timedOut,  // nothing arrived within the time
    failed,    // no connection, or the system refused the call
    woken,     // the wake event ended the wait
};

class TcpConnection {
public:
    // wake (may be null) must outlive the connection.
    explicit TcpConnection(const WakeEvent* wakeEvent = nullptr) : wake(wakeEvent) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Closes any connection held, then tries each address of host in turn
    // until one accepts within timeoutMs: Ok then. Otherwise refused (every
    // address refused: nothing listens there yet), unreachable (no address
    // resolved, or none could be reached), timedOut or woken, with the reason
    // as text (and the system's error number behind it).
    Status Connect(const std::string& host, uint16_t port, int timeoutMs);
    void Close();
    bool IsOpen() const { return fd != -1; }

    // Sends every byte within timeoutMs; false (connection closed) otherwise,
    // also when the wake event ended the wait.
    bool SendAll(const void* data, size_t length, int timeoutMs);
    // Waits up to timeoutMs for bytes and takes up to capacity of them.
    ReceiveResult Receive(void* buffer, size_t capacity, size_t& received, int timeoutMs);
    // True when the peer has closed the connection, or sent bytes nobody
    // asked for: the connection cannot carry a new request. Does not wait.
    bool HasEndedOrStray();

private:
    const WakeEvent* const wake;
    int fd = -1;
};

// True when the standard stream (0, 1 or 2) is a terminal.
bool IsTerminalStream(int stream);
