#include "support/HttpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/WaitUntil.h"

std::string HttpReply::Header(const std::string& lowerName) const
{
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

HttpPeer::~HttpPeer()
{
    Close();
}

bool HttpPeer::Connect(uint16_t port, const std::string& address)
{
    Close();
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        Close();
        return false;
    }
    ended = false;
    pending.clear();
    return true;
}

bool HttpPeer::Send(const std::string& bytes, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        pollfd wait{fd, POLLOUT, 0};
        if (poll(&wait, 1, MsLeft(deadline)) <= 0)
            return false;
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return fd >= 0;
}

bool HttpPeer::ReadSome(int timeoutMs)
{
    if (fd < 0 || ended)
        return false;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        ended = true;
        return false;
    }
    pending.append(buffer, static_cast<size_t>(n));
    return true;
}

bool HttpPeer::ReadReply(HttpReply& reply, bool head, int timeoutMs)
{
    reply = HttpReply{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t end = 0;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(MsLeft(deadline)))
            return false;
    const std::string head_text = pending.substr(0, end);
    size_t at = head_text.find("\r\n");
    const std::string statusLine = head_text.substr(0, at);
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12)
        return false;
    reply.status = std::atoi(statusLine.c_str() + 9);
    while (at != std::string::npos && at < head_text.size()) {
        const size_t next = head_text.find("\r\n", at + 2);
        const std::string line =
            head_text.substr(at + 2, (next == std::string::npos ? head_text.size() : next) - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            reply.headers[name] = line.substr(value);
        }
        at = next;
    }
    pending.erase(0, end + 4);
    size_t length = 0;
    if (!head && !reply.Header("content-length").empty())
        length = static_cast<size_t>(std::strtoul(reply.Header("content-length").c_str(), nullptr, 10));
    while (pending.size() < length)
        if (!ReadSome(MsLeft(deadline)))
            return false;
    reply.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

bool HttpPeer::WaitForClose(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended) {
        if (fd < 0)
            return false;
        if (!ReadSome(MsLeft(deadline)) && !ended)
            return false;
    }
    return true;
}

bool HttpPeer::WaitForText(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pending.find(text) == std::string::npos)
        if (!ReadSome(MsLeft(deadline)))
            return false;
    return true;
}

void HttpPeer::Close()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

std::string HttpPeer::Request(const std::string& method, const std::string& path, const std::string& extra,
                              const std::string& body)
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

bool HttpPeer::Fetch(uint16_t port, const std::string& path, HttpReply& reply, const std::string& address)
{
    HttpPeer peer;
    return peer.Connect(port, address) && peer.Send(Request("GET", path, "Connection: close\r\n")) &&
           peer.ReadReply(reply);
}

double HttpPeer::Metric(uint16_t port, const std::string& name)
{
    HttpReply reply;
    if (!Fetch(port, "/metrics", reply) || reply.status != 200)
        return -1;
    const size_t at = reply.body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::strtod(reply.body.c_str() + at + name.size() + 2, nullptr);
}
