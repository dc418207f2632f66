#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Deadline.h"

namespace {

// A non-blocking connect to one address; 0 when connected, else the errno
// (ETIMEDOUT when the deadline passed first, ECANCELED when woken).
int ConnectOne(int fd, const addrinfo& address, const Deadline& deadline, const WakeEvent* wake)
{
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    const WaitResult waited = WaitForDescriptor(fd, waitWritable, wake, deadline.RemainingMs());
    if (waited == WaitResult::timedOut)
        return ETIMEDOUT;
    if (waited == WaitResult::woken)
        return ECANCELED;
    // A refused or unreachable peer also makes the socket writable; the
    // outcome of the connect is in SO_ERROR.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

// Requests and replies are small and go back and forth: send each at once.
void SendAtOnce(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The numeric text and port of an address; empty and 0 for another family.
void Describe(const sockaddr_storage& address, std::string& text, uint16_t& port)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    text.clear();
    port = 0;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        if (inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer) != nullptr)
            text = buffer;
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer) != nullptr)
            text = buffer;
        port = ntohs(in6.sin6_port);
    }
}

bool IsReset(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

Status Failed(StatusCode code, int error)
{
    return Status::Failure(code, error != 0 ? std::strerror(error) : "", error);
}

}  // namespace

TcpSocket::~TcpSocket()
{
    Close();
}

void TcpSocket::Close()
{
    if (fd != -1) {
        close(fd);
        fd = -1;
    }
    if (resetFd != -1) {
        close(resetFd);
        resetFd = -1;
    }
    resetError = 0;
    peerAddress.clear();
    peerPort = 0;
    localAddress.clear();
    localPort = 0;
}

void TcpSocket::Take(int handle, const sockaddr_in* peer)
{
    fd = handle;
    resetError = 0;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (peer != nullptr) {
        memcpy(&address, peer, sizeof *peer);
        Describe(address, peerAddress, peerPort);
    } else if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        Describe(address, peerAddress, peerPort);
    }
    address = sockaddr_storage{};
    length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        Describe(address, localAddress, localPort);
}

Status TcpSocket::Reset(int error)
{
    // The socket is closed to its owner, but the descriptor stays taken
    // until the owner closes the socket: another thread that looks at the
    // number under the owner's lock never meets one the system has given
    // to another file meanwhile.
    const int reset = fd;
    fd = -1;
    Close();
    resetFd = reset;
    resetError = error;
    return Failed(StatusCode::ended, error);
}

Status TcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs)
{
    Close();
    const Deadline deadline = Deadline::In(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        const int systemError = resolved == EAI_SYSTEM ? errno : 0;
        return Status::Failure(StatusCode::unreachable, "cannot resolve " + host + ": " + gai_strerror(resolved),
                               systemError);
    }
    bool allRefused = true;
    bool anyConnectTried = false;
    bool timedOut = false;
    bool woken = false;
    int lastError = 0;
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        const int candidate =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (candidate == -1) {
            allRefused = false;
            lastError = errno;
            continue;
        }
        anyConnectTried = true;
        const int result = ConnectOne(candidate, *address, deadline, wake);
        if (result == 0) {
            SendAtOnce(candidate);
            Take(candidate, nullptr);
            break;
        }
        close(candidate);
        lastError = result;
        if (result != ECONNREFUSED)
            allRefused = false;
        if (result == ETIMEDOUT && deadline.Passed()) {
            timedOut = true;
            break;
        }
        if (result == ECANCELED) {
            woken = true;
            break;
        }
    }
    freeaddrinfo(addresses);
    if (fd != -1)
        return Status::Ok();
    // No address at all leaves the text empty, as no call failed.
    if (woken)
        return Failed(StatusCode::woken, lastError);
    if (timedOut)
        return Failed(StatusCode::timedOut, lastError);
    if (!anyConnectTried && lastError != 0)
        return Failed(StatusCode::ioError, lastError);
    return Failed(allRefused ? StatusCode::refused : StatusCode::unreachable, lastError);
}

Status TcpSocket::Listen(const std::string& address, uint16_t port, int backlog, const char*& failedCall)
{
    Close();
    failedCall = "socket";
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle == -1)
        return Failed(StatusCode::ioError, errno);
    // A restarted server must get its port back while old connections linger.
    const int on = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    bound.sin_addr.s_addr = htonl(INADDR_ANY);
    failedCall = "bind";
    // The address is taken exactly as given: one that is not a dotted IPv4
    // address fails instead of widening the socket to every interface.
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
        close(handle);
        return Status::Failure(StatusCode::invalid, "not an IPv4 address: " + address, EINVAL);
    }
    if (bind(handle, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        const int error = errno;
        close(handle);
        return Failed(StatusCode::ioError, error);
    }
    failedCall = "listen";
    if (listen(handle, backlog) != 0) {
        const int error = errno;
        close(handle);
        return Failed(StatusCode::ioError, error);
    }
    failedCall = "";
    fd = handle;
    resetError = 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        Describe(local, localAddress, localPort);
    return Status::Ok();
}

Status TcpSocket::Accept(int& handle, sockaddr_in* peer)
{
    handle = -1;
    if (fd == -1)
        return Failed(StatusCode::ioError, EBADF);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    handle = accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (peer != nullptr)
        *peer = address;
    if (handle != -1)
        return Status::Ok();
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return Failed(StatusCode::wouldBlock, error);
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        return Failed(StatusCode::noBuffers, error);
    return Failed(StatusCode::ioError, error);
}

Status TcpSocket::Accept(int& handle, std::string& peerText)
{
    sockaddr_in address{};
    const Status accepted = Accept(handle, &address);
    peerText.clear();
    char text[INET_ADDRSTRLEN] = {};
    if (accepted.IsOk() && inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
        peerText = text;
    return accepted;
}

bool TcpSocket::SetSendBuffer(int bytes)
{
    return fd != -1 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

void TcpSocket::Adopt(int handle, const sockaddr_in* peer)
{
    Close();
    if (handle < 0)
        return;
    // An accepted socket does not inherit non-blocking mode on Linux.
    const int flags = fcntl(handle, F_GETFL);
    if (flags != -1)
        fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    SendAtOnce(handle);
    Take(handle, peer);
}

Status TcpSocket::Shutdown()
{
    if (fd == -1)
        return Failed(StatusCode::ioError, EBADF);
    if (shutdown(fd, SHUT_RDWR) != 0)
        return Failed(StatusCode::ioError, errno);
    return Status::Ok();
}

namespace {

// A wait for room or input that ends the call: time up (also when a hang-up
// came after the deadline) or woken.
bool WaitEnded(WaitResult waited, const Deadline& deadline)
{
    return waited == WaitResult::timedOut || waited == WaitResult::woken ||
           (waited == WaitResult::hangUp && deadline.Passed());
}

Status WaitFailure(WaitResult waited, const char* timedOutText)
{
    if (waited == WaitResult::woken)
        return Status::Failure(StatusCode::woken, "woken");
    return Status::Failure(StatusCode::timedOut, timedOutText);
}

}  // namespace

Status TcpSocket::SendAll(const void* data, size_t length, int timeoutMs, size_t* sent)
{
    size_t done = 0;
    if (sent != nullptr)
        *sent = 0;
    if (data == nullptr || length == 0)
        return Status::Ok();
    if (fd == -1)
        return Status::Failure(StatusCode::ended, "no connection", resetError);
    const Deadline deadline = Deadline::In(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    while (done < length) {
        // MSG_NOSIGNAL: a peer that has gone yields EPIPE instead of ending the process.
        const ssize_t written = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
        if (written > 0) {
            done += static_cast<size_t>(written);
            if (sent != nullptr)
                *sent = done;
            continue;
        }
        const int error = written == 0 ? EAGAIN : errno;
        if (error == EINTR)
            continue;
        if (IsReset(error))
            return Reset(error);
        if (error != EAGAIN && error != EWOULDBLOCK)
            return Failed(StatusCode::ioError, error);
        // Almost always the socket has room; only a full one is waited for.
        // Room, or a hang-up or error, leads back to send, which tells them apart.
        const WaitResult waited = WaitForDescriptor(fd, waitWritable, wake, deadline.RemainingMs());
        if (WaitEnded(waited, deadline))
            return WaitFailure(waited, "no room to send in time");
    }
    return Status::Ok();
}

Status TcpSocket::Receive(void* buffer, size_t capacity, size_t& received, int timeoutMs)
{
    received = 0;
    if (fd == -1)
        return Status::Failure(StatusCode::ended, "no connection", resetError);
    const Deadline deadline = Deadline::In(timeoutMs);
    for (;;) {
        const ssize_t got = recv(fd, buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<size_t>(got);
            return Status::Ok();
        }
        if (got == 0)
            return Status::Failure(StatusCode::ended, "the peer closed the connection");
        const int error = errno;
        if (error == EINTR)
            continue;
        if (IsReset(error))
            return Reset(error);
        if (error != EAGAIN && error != EWOULDBLOCK)
            return Failed(StatusCode::ioError, error);
        if (timeoutMs <= 0)
            return Failed(StatusCode::wouldBlock, error);
        // Readiness and a hang-up both lead back to recv, which tells them apart.
        const WaitResult waited = WaitForDescriptor(fd, waitReadable, wake, deadline.RemainingMs());
        if (WaitEnded(waited, deadline))
            return WaitFailure(waited, "nothing arrived in time");
    }
}

bool TcpSocket::HasEndedOrStray()
{
    if (fd == -1)
        return true;
    return WaitForDescriptor(fd, waitReadable, nullptr, 0) != WaitResult::timedOut;
}

WaitResult TcpSocket::WaitReadable(int handle, const WakeEvent* wake, int timeoutMs)
{
    return WaitForDescriptor(handle, POLLIN, wake, timeoutMs);
}
