#include "support/MonitorClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/LoopbackSocket.h"

MonitorClient::~MonitorClient()
{
    Close();
}

bool MonitorClient::Connect(uint16_t port, int receiveBuffer)
{
    Close();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

bool MonitorClient::Send(const std::string& text)
{
    size_t done = 0;
    while (fd >= 0 && done < text.size()) {
        const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return fd >= 0;
}

long MonitorClient::SendSome(const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (fd >= 0 && done < text.size()) {
        const ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{fd, POLLOUT, 0};
        poll(&entry, 1, static_cast<int>(left.count()));
    }
    return fd >= 0 ? static_cast<long>(done) : -1;
}

bool MonitorClient::ReadSome(int timeoutMs)
{
    if (fd < 0 || closedByServer)
        return false;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0)
        return true;  // nothing yet: the caller looks at its clock
    char bytes[65536];
    const ssize_t count = recv(fd, bytes, sizeof bytes, 0);
    if (count <= 0) {
        closedByServer = true;
        return false;
    }
    received.append(bytes, static_cast<size_t>(count));
    return true;
}

bool MonitorClient::ReadUntil(const std::string& text, int timeoutMs, size_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CountOf(text) < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
            return CountOf(text) >= count;
    }
    return true;
}

bool MonitorClient::WaitForClose(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closedByServer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        ReadSome(static_cast<int>(left.count()));
    }
    return true;
}

void MonitorClient::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

size_t MonitorClient::CountOf(const std::string& text) const
{
    size_t count = 0;
    for (size_t at = received.find(text); at != std::string::npos; at = received.find(text, at + text.size()))
        ++count;
    return count;
}
