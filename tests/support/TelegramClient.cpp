#include "support/TelegramClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/LoopbackSocket.h"
#include "support/WaitUntil.h"

using Clock = std::chrono::steady_clock;

TelegramClient::~TelegramClient()
{
    Close();
}

bool TelegramClient::Connect(uint16_t port, int timeoutMs)
{
    Close();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const sockaddr_in address = LoopbackAddress(port);
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            int on = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd = s;
            peerClosed = false;
            pending.clear();
            return true;
        }
        close(s);
        if (MsLeft(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool TelegramClient::Send(const std::string& bytes)
{
    return Send(bytes.data(), bytes.size());
}

bool TelegramClient::Send(const void* data, size_t length)
{
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool TelegramClient::Fill(int timeoutMs)
{
    if (fd < 0 || peerClosed)
        return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, timeoutMs);
    if (ready <= 0)
        return false;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        // 0: orderly close; -1: reset or another failure. Both end the connection.
        peerClosed = true;
        return false;
    }
    pending.append(chunk, static_cast<size_t>(n));
    return true;
}

bool TelegramClient::ReadLine(std::string& line, int timeoutMs)
{
    line.clear();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            return true;
        }
        if (!Fill(MsLeft(deadline)))
            return false;
    }
}

bool TelegramClient::ReadBytes(size_t count, std::string& bytes, int timeoutMs)
{
    bytes.clear();
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending.size() < count) {
        if (!Fill(MsLeft(deadline)))
            return false;
    }
    bytes = pending.substr(0, count);
    pending.erase(0, count);
    return true;
}

std::string TelegramClient::Request(const std::string& line, int timeoutMs)
{
    std::string reply;
    if (!Send(line + "\n") || !ReadLine(reply, timeoutMs))
        return "";
    return reply;
}

bool TelegramClient::WaitForClose(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!peerClosed) {
        int left = MsLeft(deadline);
        if (left == 0)
            return false;
        Fill(left);
    }
    return true;
}

void TelegramClient::Reset()
{
    if (fd < 0)
        return;
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

void TelegramClient::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
