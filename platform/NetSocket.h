#pragma once
// One IPv4 stream socket: addresses of both ends as text and port, waits with
// time-outs, and one console report form for every failed socket call.
// lastError is the errno value of the last failed call (0: none); the
// console lines give it in the classic socket numbering (10054 for a
// connection reset, 10035 for would-block, ...), translated as they print.
#include <cstdint>
#include <netinet/in.h>

#include "platform/NetHelpers.h"
#include "platform/SocketErrors.h"
#include "platform/WakeEvent.h"

enum class SocketMode { blocking, nonBlocking };

class NetSocket {
public:
    NetSocket();
    virtual ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    bool Create();
    void Close();
    int CheckResult(int result, const char* operation);
    // Waits in poll() until the socket is readable or writable as asked (a
    // null pointer asks nothing), or reports an error or hang-up (error), or
    // timeoutMs passes (negative: no limit). True when any of them came; a
    // failed poll is reported as "select". An error or a hang-up also counts
    // as readable (the read then tells what happened) and an error as
    // writable (a failed connect). Urgent (out-of-band) data is neither.
    bool Wait(bool* readable, bool* writable, bool* error, int timeoutMs);
    // With a time-out in non-blocking mode, waits for the socket first: 0
    // when nothing came in time, -1 (socket closed) for an invalid
    // descriptor. Then one recv(); its failure is reported as "recv".
    int Receive(void* buffer, int size, int flags, int timeoutMs);
    int Send(const void* data, int length, int flags, int timeoutMs);
    // Non-blocking (the default) waits with time-outs in Receive and Send.
    void SetMode(SocketMode newMode);
    virtual bool Bind();

    uint16_t GetLocalPort() const { return localPort; }
    // 0: the system chooses a free port at Bind, which GetLocalPort then tells.
    void SetLocalPort(uint16_t port);
    // The address Bind listens on (dotted IPv4 or a name); empty: all.
    void SetLocalAddress(const char* text);
    const char* LocalAddress() const { return localAddress; }
    void SetRemotePort(uint16_t port);
    void SetRemoteHost(const char* text);
    bool SetRemoteAddress(const sockaddr_in& address);

    // Blocks in poll() on handle (a descriptor this endpoint held under its
    // owner's lock) and the wake event until input or a hang-up (ready or
    // hangUp), a signal (woken) or timeoutMs. Touches no member, so the
    // owner may call it without holding the lock that guards the socket.
    static WaitResult WaitReadable(int handle, const WakeEvent* wake, int timeoutMs);

    bool IsOpenSocket() const { return open; }
    // Counts the sockets this endpoint has held (Create, AdoptSocket), so
    // that data kept about one is never taken for the next.
    uint32_t SocketGeneration() const { return socketGeneration; }
    int Handle() const { return socketHandle; }
    int LastError() const { return lastError; }
    SocketMode Mode() const { return mode; }
    const char* RemoteHost() const { return remoteHost; }
    uint16_t RemotePort() const { return remotePort; }

    // Takes over an accepted socket (the listening server fills its client):
    // closes any socket held so far, copies family, kind and protocol of the
    // listening socket, switches the new one to non-blocking and sets
    // TCP_NODELAY. The caller marks a TcpStream connected itself.
    void AdoptSocket(int handle, int family, int kind, uint16_t proto);
    // listen() on the open socket, reported as "listen"; true on success.
    bool ListenSocket(int backlog);
    // accept() on the open listening socket, reported as "accept" (a
    // would-block stays silent); the new descriptor, or -1. The caller owns
    // the descriptor until it hands it to AdoptSocket.
    // With exhausted given, a failure for want of descriptors or memory
    // (EMFILE, ENFILE, ENOBUFS, ENOMEM) sets it and prints nothing: the
    // caller waits and reports once per spell.
    int AcceptSocket(sockaddr_in* peer, bool* exhausted = nullptr);

protected:
    bool open = false;
    int socketHandle = -1;
    int addressFamily = 2;
    int socketKind = 0;
    uint16_t protocol = 0;
    SocketMode mode = SocketMode::nonBlocking;
    int lastError = 0;
    uint32_t socketGeneration = 0;
    char localAddress[256] = {};
    uint16_t localPort = 0;
    char remoteHost[256] = {};
    uint16_t remotePort = 0;
    // The peer is a client that connected to us: its error lines are limited.
    bool acceptedPeer = false;

    // Sends small request/answer packets at once instead of waiting to merge them.
    void SetNoDelay();
};
