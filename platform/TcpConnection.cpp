#include "platform/TcpConnection.h"

#include "platform/Deadline.h"
#include "platform/WakeEvent.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

}  // namespace

TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Close()
{
    if (fd != -1) {
        close(fd);
        fd = -1;
    }
}

Status TcpConnection::Connect(const std::string& host, uint16_t port, int timeoutMs)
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
        const int result = ConnectOne(candidate, *address, deadline, wake);
        if (result == 0) {
            const int on = 1;
            // Requests and replies are small and go back and forth: send each at once.
            setsockopt(candidate, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd = candidate;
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
    std::string text = lastError != 0 ? std::strerror(lastError) : "";
    if (woken)
        return Status::Failure(StatusCode::woken, std::move(text), lastError);
    if (timedOut)
        return Status::Failure(StatusCode::timedOut, std::move(text), lastError);
    return Status::Failure(allRefused ? StatusCode::refused : StatusCode::unreachable, std::move(text), lastError);
}

bool TcpConnection::SendAll(const void* data, size_t length, int timeoutMs)
{
    const Deadline deadline = Deadline::In(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    while (fd != -1 && length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent == -1 && errno == EINTR)
            continue;
        if (sent == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitForDescriptor(fd, waitWritable, wake, deadline.RemainingMs()) == WaitResult::ready)
            continue;
        Close();
        return false;
    }
    return fd != -1;
}

ReceiveResult TcpConnection::Receive(void* buffer, size_t capacity, size_t& received, int timeoutMs)
{
    received = 0;
    if (fd == -1)
        return ReceiveResult::failed;
    const Deadline deadline = Deadline::In(timeoutMs);
    for (;;) {
        const ssize_t got = recv(fd, buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<size_t>(got);
            return ReceiveResult::data;
        }
        if (got == 0)
            return ReceiveResult::closed;
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET)
            return ReceiveResult::closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return ReceiveResult::failed;
        // Readiness and a hang-up both lead back to recv, which tells them apart.
        const WaitResult waited = WaitForDescriptor(fd, waitReadable, wake, deadline.RemainingMs());
        if (waited == WaitResult::timedOut)
            return ReceiveResult::timedOut;
        if (waited == WaitResult::woken)
            return ReceiveResult::woken;
    }
}

bool TcpConnection::HasEndedOrStray()
{
    if (fd == -1)
        return true;
    return WaitForDescriptor(fd, waitReadable, nullptr, 0) != WaitResult::timedOut;
}

bool IsTerminalStream(int stream)
{
    return isatty(stream) == 1;
}
