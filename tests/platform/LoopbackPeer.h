#pragma once
// The far end of the socket tests, written with plain BSD calls so the
// classes under test meet a real peer on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "support/LoopbackSocket.h"

// Owns one descriptor.
class PeerSocket {
public:
    explicit PeerSocket(int descriptor = -1) : fd(descriptor) {}
    ~PeerSocket() { Reset(); }
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;
    PeerSocket(PeerSocket&& other) noexcept : fd(other.fd) { other.fd = -1; }
    PeerSocket& operator=(PeerSocket&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }

    int Get() const { return fd; }
    void Reset()
    {
        if (fd != -1)
            close(fd);
        fd = -1;
    }

    // Waits up to timeoutMs for the descriptor to become readable.
    bool Readable(int timeoutMs) const
    {
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, 1, timeoutMs) == 1;
    }

    // Reads until count bytes or the end of the stream; gives up after a
    // second without data.
    std::string ReadUpTo(size_t count) const
    {
        std::string bytes;
        char chunk[4096];
        while (bytes.size() < count && Readable(1000)) {
            ssize_t n = recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
            if (n <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    bool SendAll(const std::string& bytes) const
    {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd;
};

inline uint16_t PortOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A socket bound to a free loopback port; listening when asked. A bound
// socket that does not listen refuses every connection to its port.
inline PeerSocket BoundLoopbackSocket(bool listening, uint16_t* port)
{
    LoopbackSocket bound;
    if (!bound.Bound() || (listening && !bound.Listen(5)))
        return PeerSocket();
    *port = bound.Port();
    return PeerSocket(bound.Release());
}

// Accepts one connection, waiting up to five seconds.
inline PeerSocket AcceptPeer(const PeerSocket& listener)
{
    if (!listener.Readable(5000))
        return PeerSocket();
    return PeerSocket(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}
