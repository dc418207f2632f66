#pragma once
// A TCP socket of a test's own (or a benchmark's, or a fuzz target's), bound
// at once to a port the system picks on 127.0.0.1: a listener for a peer
// the program under test connects to, a port held so that nothing else can
// take it, or a port that refuses connections (bound and never listening).
// Header only, so that the fuzz targets can hold one without the tests'
// library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// The address of port on 127.0.0.1, for a connect.
inline sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

struct BindSettings {
    // In host order; INADDR_ANY listens on every interface.
    uint32_t address = INADDR_LOOPBACK;
    // 0: a free one.
    uint16_t port = 0;
    // For a port taken again at once after its listener closed.
    bool reuseAddress = false;
};

class LoopbackSocket {
public:
    explicit LoopbackSocket(const BindSettings& settings = {})
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        if (settings.reuseAddress) {
            int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(settings.address);
        address.sin_port = htons(settings.port);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close();
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { Close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    LoopbackSocket(LoopbackSocket&& other) noexcept : fd(other.fd), port(other.port)
    {
        other.fd = -1;
        other.port = 0;
    }
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd = other.fd;
            port = other.port;
            other.fd = -1;
            other.port = 0;
        }
        return *this;
    }

    // Made and bound: Port() names the port.
    bool Bound() const { return fd >= 0; }
    // Takes connections from now on, backlog of them waiting at most.
    bool Listen(int backlog) { return fd >= 0 && listen(fd, backlog) == 0; }
    int Fd() const { return fd; }
    // 0 when not bound.
    uint16_t Port() const { return port; }
    // "127.0.0.1:PORT", as the programs take an address.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // The descriptor is the caller's from now on.
    int Release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    int fd = -1;
    uint16_t port = 0;
};

// A port of 127.0.0.1 that nothing listens on now: bound for a moment and
// closed again, for a program (or the broker) to take. 0 when none could be
// bound.
inline uint16_t FreeLoopbackPort()
{
    return LoopbackSocket().Port();
}
