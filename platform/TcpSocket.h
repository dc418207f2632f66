#pragma once
// One TCP socket, owned by this object: a connection made to a host (every
// address its name resolves to, in turn), a listening socket and what it
// accepts, or a connection accepted elsewhere and handed over. Every socket
// it holds is non-blocking; connections send small pieces at once
// (TCP_NODELAY). Sends and receives wait with a time-out, and a wake event
// given at construction ends every wait at once while it is signalled
// (resolving a host name is no wait).
//
// Nothing is printed: failures come back as a Status with the system's
// error number behind them (platform/SocketErrors.h has the console lines
// that report them). A connection that the peer resets (ECONNRESET, or
// EPIPE on a send) is closed at once; the reset then stays the reason that
// sends and receives on the closed socket give.
//
// One thread uses an object at a time; Handle() may be waited on elsewhere
// (WaitReadable) as long as the owner keeps the socket open meanwhile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "platform/WakeEvent.h"

struct sockaddr_in;

class TcpSocket {
public:
    // wake (may be null) must outlive the socket.
    explicit TcpSocket(const WakeEvent* wakeEvent = nullptr) : wake(wakeEvent) {}
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Closes any socket held, then tries each address of host in turn until
    // one accepts within timeoutMs: Ok then. Otherwise refused (every
    // address refused: nothing listens there yet), unreachable (no address
    // resolved, or none could be reached), timedOut (the system's ETIMEDOUT
    // behind it) or woken, with the reason as text and the system's error
    // number; ioError when not even a socket could be made for an address.
    Status Connect(const std::string& host, uint16_t port, int timeoutMs);

    // Closes any socket held, then listens on address (empty: every
    // interface; otherwise a dotted IPv4 address, taken exactly as given)
    // and port (0: a free one, which LocalPort then tells) with a restarted
    // server's port reusable at once. On failure no socket is held, and
    // failedCall names the call that failed ("socket", "bind", "listen"); an
    // address that is no dotted IPv4 address fails as the bind with EINVAL.
    Status Listen(const std::string& address, uint16_t port, int backlog, const char*& failedCall);
    // One pending connection of the listening socket: Ok and its descriptor
    // in handle (close-on-exec; the caller owns it until Adopt) and its
    // address in peer (may be null). wouldBlock (EAGAIN) when none is
    // pending; noBuffers when descriptors or memory ran out (EMFILE, ENFILE,
    // ENOBUFS, ENOMEM: the connection stays in the backlog, and every try
    // fails the same until some are free); ioError for any other failure.
    Status Accept(int& handle, sockaddr_in* peer);
    // The same, with the peer's address as dotted text (empty on failure).
    Status Accept(int& handle, std::string& peerText);
    // Closes any socket held and takes over a connected descriptor (one that
    // Accept gave): non-blocking, TCP_NODELAY. peer is the address accept
    // told; without it the system is asked.
    void Adopt(int handle, const sockaddr_in* peer = nullptr);

    // Sets the kernel's send buffer to about bytes (SO_SNDBUF): what a slow
    // peer has not taken then waits with the owner, where it can be counted.
    // False when no socket is held or the system refuses.
    bool SetSendBuffer(int bytes);

    // Ends both directions of the connection (the peer sees the end of the
    // stream) and keeps the descriptor; ioError when the system refuses
    // (ENOTCONN for a connection the peer has reset meanwhile).
    Status Shutdown();
    void Close();
    bool IsOpen() const { return fd != -1; }
    // The descriptor, -1 when none is held.
    int Handle() const { return fd; }

    // Sends every byte within timeoutMs (nothing to send is Ok). Otherwise
    // timedOut (no error number), woken, ended (reset: the socket is closed;
    // or no socket held, with the reset that closed it, if one did) or
    // ioError; sent (may be null) tells how many bytes went.
    Status SendAll(const void* data, size_t length, int timeoutMs, size_t* sent = nullptr);
    // Takes up to capacity bytes of what has arrived, waiting up to
    // timeoutMs for the first: Ok and their count in received. Otherwise
    // ended (the peer closed the connection, or reset it: the socket is
    // closed then; or no socket held), timedOut, woken, wouldBlock (EAGAIN:
    // a time-out of 0 or less, and nothing there) or ioError.
    Status Receive(void* buffer, size_t capacity, size_t& received, int timeoutMs);
    // True when the peer has closed the connection, or sent bytes nobody
    // asked for: the connection cannot carry a new request. Does not wait.
    bool HasEndedOrStray();

    // The peer's address as numeric text and its port (connect, Adopt);
    // empty and 0 when unknown.
    const std::string& PeerAddress() const { return peerAddress; }
    uint16_t PeerPort() const { return peerPort; }
    // This end's address as numeric text and its port (connect, Listen,
    // Adopt); empty and 0 when unknown.
    const std::string& LocalAddress() const { return localAddress; }
    uint16_t LocalPort() const { return localPort; }

    // Blocks in poll() on handle (a descriptor a socket held under its
    // owner's lock) and the wake event until input or a hang-up (ready or
    // hangUp), a signal (woken) or timeoutMs. Touches no socket object, so
    // the owner may call it without holding the lock that guards the socket.
    static WaitResult WaitReadable(int handle, const WakeEvent* wake, int timeoutMs);

private:
    // Takes handle as the socket held and notes both ends' addresses.
    void Take(int handle, const sockaddr_in* peer);
    // A reset seen on the socket: closes it and keeps the reason; the
    // descriptor itself is let go by Close (or what opens the socket anew).
    Status Reset(int error);

    const WakeEvent* const wake;
    int fd = -1;
    // The descriptor of a connection that was reset, until Close.
    int resetFd = -1;
    // The reset that closed the socket; 0 while open, or when the owner
    // closed it or a connect failed.
    int resetError = 0;
    std::string peerAddress;
    uint16_t peerPort = 0;
    std::string localAddress;
    uint16_t localPort = 0;
};
