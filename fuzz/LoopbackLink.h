#pragma once
// A real loopback TCP connection per fuzz input: the harness holds the peer
// (the client) and hands the accepted side to the code under test. The peer
// ends the connection with a reset (Abort) before the code under test closes
// its side, so no connection lingers in TIME_WAIT and thousands of inputs a
// second never run out of ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/LoopbackSocket.h"

class LoopbackLink {
public:
    // Once per process: the listening socket on 127.0.0.1, any free port.
    static void StartListener()
    {
        LoopbackSocket bound;
        if (!bound.Listen(16)) {
            std::fprintf(stderr, "no loopback listener\n");
            std::abort();
        }
        address() = LoopbackAddress(bound.Port());
        listener() = bound.Release();
    }

    // Trace messages of the code under test go to stdout; libFuzzer reports on stderr.
    static void SilenceStdout()
    {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }

    // Connects; server() is then the accepted descriptor for the code under test.
    // A refused attempt (ports all in use for a moment on a busy machine)
    // is the harness's trouble, not a finding: it is tried again for a while.
    bool Open()
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (TryOpen())
                return true;
            if (peerFd >= 0)
                close(peerFd);
            peerFd = -1;
            usleep(10000);
        }
        return false;
    }

    bool TryOpen()
    {
        peerFd = socket(AF_INET, SOCK_STREAM, 0);
        if (peerFd < 0)
            return Failed("socket");
        if (connect(peerFd, reinterpret_cast<const sockaddr*>(&address()), sizeof address()) != 0)
            return Failed("connect");
        sockaddr_in own{};
        socklen_t ownLength = sizeof own;
        if (getsockname(peerFd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0)
            return Failed("getsockname");
        // Accept until this connection comes out: one left over from an
        // earlier failed attempt is dropped.
        for (int i = 0; i < 16; ++i) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            serverFd = accept(listener(), reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (serverFd < 0)
                return Failed("accept");
            if (from.sin_port == own.sin_port)
                return true;
            close(serverFd);
            serverFd = -1;
        }
        return Failed("accept (connection not found)");
    }
    ~LoopbackLink() { Abort(); }

    // Closes the peer with a reset instead of the orderly end.
    void Abort()
    {
        if (peerFd < 0)
            return;
        linger hard{1, 0};
        setsockopt(peerFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(peerFd);
        peerFd = -1;
    }

    int server() const { return serverFd; }

    // Everything the client sends, then the end of its stream.
    bool SendAndEnd(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = send(peerFd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return shutdown(peerFd, SHUT_WR) == 0;
    }

    // What the code under test has sent so far (on loopback, everything it
    // sent before this call has arrived).
    std::string ReceiveWaiting()
    {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(peerFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got.append(buffer, static_cast<size_t>(n));
        return got;
    }

private:
    static bool Failed(const char* call)
    {
        std::fprintf(stderr, "loopback link: %s: %s\n", call, std::strerror(errno));
        return false;
    }
    static int& listener()
    {
        static int fd = -1;
        return fd;
    }
    static sockaddr_in& address()
    {
        static sockaddr_in a{};
        return a;
    }
    int peerFd = -1;
    int serverFd = -1;
};
