#include "platform/NetSocket.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Console.h"
#include "platform/Deadline.h"
#include "platform/RepeatLimiter.h"

namespace {
// Socket kinds by index: stream, datagram, raw, reliable datagram, sequenced packet.
const int socketTypes[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, SOCK_RDM, SOCK_SEQPACKET};

bool SameText(const char* a, const char* b)
{
    return a != nullptr && strcmp(a, b) == 0;
}
}  // namespace

NetSocket::NetSocket() = default;

NetSocket::~NetSocket()
{
    Close();
}

bool NetSocket::Create()
{
    if (!open) {
        bool known = socketKind >= 0 && socketKind < static_cast<int>(sizeof socketTypes / sizeof socketTypes[0]);
        int type = known ? socketTypes[socketKind] | SOCK_CLOEXEC : -1;
        int handle = CheckResult(socket(addressFamily, type, protocol), "socket");
        if (handle != -1) {
            socketHandle = handle;
            open = true;
            ++socketGeneration;
            // A new socket is blocking; apply the recorded mode to it.
            const SocketMode wanted = mode;
            mode = SocketMode::blocking;
            SetMode(wanted);
        }
    }
    return open;
}

void NetSocket::Close()
{
    if (!open)
        return;
    if (socketHandle != -1) {
        int handle = socketHandle;
        socketHandle = -1;
        CheckResult(close(handle), "closesocket");
    }
    open = false;
}

int NetSocket::CheckResult(int result, const char* operation)
{
    lastError = 0;
    if (result != -1)
        return result;
    const int err = errno;
    lastError = err;
    if (err != 0) {
        errno = 0;
        // A non-blocking accept or connect that cannot finish at once is the
        // normal case, not a failure.
        bool isAccept = SameText(operation, "accept");
        bool isConnect = SameText(operation, "connect");
        const bool wouldBlock = err == EAGAIN || err == EWOULDBLOCK;
        if ((wouldBlock && (isAccept || isConnect)) || (err == EINPROGRESS && isConnect)) {
            lastError = 0;
            return result;
        }
    }
    const int code = TranslateErrno(err);
    const char* op = operation != nullptr ? operation : "?";
    // A client can make these come as often as it likes (a reset per
    // connection): per client address, one line and then one per window.
    long left = 0;
    const bool print = !acceptedPeer ||
                       ClientLineLimiter().Admit(std::string(op) + ' ' + std::to_string(code) + ' ' + remoteHost, left);
    const std::string more = ClientLineLimiter().MoreText(left);
    if (print) {
        if (const char* name = ErrorName(code))
            ConsolePrint(Priority::error, "socket error (%s) %d: %s%s\n", op, code, name, more.c_str());
        else
            ConsolePrint(Priority::error, "socket error (%s) %d%s\n", op, code, more.c_str());
    }
    if (err == ECONNRESET || err == EPIPE) {
        // The connection is gone for good: drop the descriptor so every later
        // call sees a closed socket. The reset stays the reported error.
        Close();
        lastError = err;
    }
    return result;
}

bool NetSocket::Wait(bool* readable, bool* writable, bool* error, int timeoutMs)
{
    if (!open)
        return false;
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    if (error)
        *error = false;
    pollfd p{socketHandle, 0, 0};
    if (readable)
        p.events |= POLLIN;
    if (writable)
        p.events |= POLLOUT;
    Deadline deadline = timeoutMs < 0 ? Deadline::Never() : Deadline::In(timeoutMs);
    int ready;
    do {
        ready = poll(&p, 1, deadline.RemainingMs());
    } while (ready < 0 && errno == EINTR);
    if (CheckResult(ready, "select") <= 0)
        return false;
    // As select() counted them: an error or a hang-up makes the socket
    // readable (the read sees the end or the error), an error makes it
    // writable (a failed connect shows in SO_ERROR). Urgent data is no error.
    if (readable)
        *readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (writable)
        *writable = (p.revents & (POLLOUT | POLLERR)) != 0;
    if (error)
        *error = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return (p.revents & (p.events | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

WaitResult NetSocket::WaitReadable(int handle, const WakeEvent* wake, int timeoutMs)
{
    return WaitForDescriptor(handle, POLLIN, wake, timeoutMs);
}

int NetSocket::Receive(void* buffer, int size, int flags, int timeoutMs)
{
    if (!open)
        return 0;
    if (mode == SocketMode::nonBlocking && timeoutMs > 0) {
        bool readable = false;
        bool failed = false;
        Wait(&readable, nullptr, &failed, timeoutMs);
        // Only an invalid descriptor fails without a read to tell why.
        if (failed && !readable) {
            Close();
            return -1;
        }
        if (!readable)
            return 0;
    }
    return CheckResult(static_cast<int>(recv(socketHandle, buffer, size, flags)), "recv");
}

int NetSocket::Send(const void* data, int length, int /*flags*/, int timeoutMs)
{
    if (!open)
        return 0;
    // MSG_NOSIGNAL: a peer that has gone yields EPIPE instead of ending the process.
    if (mode == SocketMode::nonBlocking && timeoutMs > 0) {
        // Almost always the socket has room: try first, and wait for room
        // only when it has none, which saves a poll() on every reply.
        const ssize_t sent = send(socketHandle, data, length, MSG_NOSIGNAL);
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return CheckResult(static_cast<int>(sent), "send");
        bool writable = false;
        Wait(nullptr, &writable, nullptr, timeoutMs);
        if (!writable)
            return 0;
    }
    return CheckResult(static_cast<int>(send(socketHandle, data, length, MSG_NOSIGNAL)), "send");
}

void NetSocket::SetMode(SocketMode newMode)
{
    if (newMode == mode)
        return;
    // Only the switch to non-blocking acts on an open socket; blocking takes
    // effect with the next socket that Create makes.
    if (open && newMode == SocketMode::nonBlocking) {
        int on = 1;
        CheckResult(ioctl(socketHandle, FIONBIO, &on), "ioctlsocket");
    }
    mode = newMode;
}

bool NetSocket::Bind()
{
    if (!open)
        return false;
    // A restarted server must get its port back while old connections linger.
    int on = 1;
    CheckResult(setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(localPort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A local address is taken exactly as given: one that is not a dotted
    // IPv4 address fails the bind instead of widening it to every interface.
    if (localAddress[0] != '\0' && inet_pton(AF_INET, localAddress, &address.sin_addr) != 1) {
        errno = EINVAL;
        CheckResult(-1, "bind");
        return false;
    }
    if (CheckResult(bind(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address), "bind") != 0)
        return false;
    if (localPort == 0) {
        // Port 0 let the system choose: keep the port it chose.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (getsockname(socketHandle, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
            localPort = ntohs(bound.sin_port);
    }
    return true;
}

void NetSocket::SetLocalAddress(const char* text)
{
    if (text == nullptr || strlen(text) >= sizeof localAddress - 1)
        return;
    Close();
    strcpy(localAddress, text);
}

void NetSocket::SetLocalPort(uint16_t port)
{
    if (port == localPort)
        return;
    Close();
    localPort = port;
}

void NetSocket::SetRemotePort(uint16_t port)
{
    if (port == remotePort)
        return;
    Close();
    remotePort = port;
}

void NetSocket::SetRemoteHost(const char* text)
{
    if (text == nullptr || strcmp(text, remoteHost) == 0 || strlen(text) >= sizeof remoteHost - 1)
        return;
    Close();
    strcpy(remoteHost, text);
}

bool NetSocket::SetRemoteAddress(const sockaddr_in& address)
{
    remotePort = ntohs(address.sin_port);
    acceptedPeer = true;
    if (inet_ntop(AF_INET, &address.sin_addr, remoteHost, sizeof remoteHost) == nullptr) {
        remoteHost[0] = '\0';
        return false;
    }
    return true;
}

void NetSocket::AdoptSocket(int handle, int family, int kind, uint16_t proto)
{
    Close();
    if (handle < 0)
        return;
    socketHandle = handle;
    open = true;
    ++socketGeneration;
    addressFamily = family;
    socketKind = kind;
    protocol = proto;
    // An accepted socket does not inherit non-blocking mode on Linux.
    mode = SocketMode::blocking;
    SetMode(SocketMode::nonBlocking);
    SetNoDelay();
}

bool NetSocket::ListenSocket(int backlog)
{
    if (!open)
        return false;
    return CheckResult(listen(socketHandle, backlog), "listen") == 0;
}

int NetSocket::AcceptSocket(sockaddr_in* peer, bool* exhausted)
{
    if (!open)
        return -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int accepted = accept4(socketHandle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    const int failure = accepted == -1 ? errno : 0;
    const bool outOfResources = failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM;
    if (exhausted != nullptr)
        *exhausted = outOfResources;
    int handle;
    if (outOfResources && exhausted != nullptr) {
        // The caller reports these once per spell: the connection stays
        // waiting in the backlog, and every later try would fail the same.
        lastError = failure;
        handle = -1;
    } else {
        errno = failure;
        handle = CheckResult(accepted, "accept");
    }
    if (peer != nullptr)
        *peer = address;
    return handle;
}

void NetSocket::SetNoDelay()
{
    if (!open)
        return;
    int on = 1;
    CheckResult(setsockopt(socketHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), "setsockopt");
}
