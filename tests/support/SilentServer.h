#pragma once
// A telegram server that never answers, on a free port of 127.0.0.1: it
// takes connections and reads their requests, and every connection stays
// open and unanswered until Close. Before Listen and after Close its port
// refuses connections (bound, so that nothing else takes it meanwhile).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/LoopbackSocket.h"
#include "support/WaitUntil.h"

class SilentServer {
public:
    SilentServer() = default;
    ~SilentServer() { Close(); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // 0 when no port could be bound; the port stays known after Close.
    uint16_t Port() const { return listener.Port(); }
    bool Listen(int backlog = 4) { return listener.Listen(backlog); }

    // Takes the next connection and reads its request (a line of the text
    // framing) within timeoutMs. A client sends a request after a timed-out
    // one on a new connection.
    bool TakeRequest(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd waiting{listener.Fd(), POLLIN, 0};
        if (poll(&waiting, 1, MsLeft(end)) != 1)
            return false;
        const int connection = accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        connections.push_back(connection);
        std::string received;
        while (received.find('\n') == std::string::npos) {
            pollfd reading{connection, POLLIN, 0};
            char buffer[64];
            ssize_t got = 0;
            if (poll(&reading, 1, MsLeft(end)) != 1 || (got = read(connection, buffer, sizeof buffer)) <= 0)
                return false;
            received.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    // A connection waits to be taken (does not wait).
    bool ConnectionWaiting() const
    {
        pollfd waiting{listener.Fd(), POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
    }

    // Ends every connection taken and the listener.
    void Close()
    {
        for (int connection : connections)
            close(connection);
        connections.clear();
        listener.Close();
    }

private:
    LoopbackSocket listener;
    std::vector<int> connections;
};
