#pragma once
// A SessionAcceptor whose session is a test's own function, on a free port of
// 127.0.0.1, with a TelegramClient as its peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "support/WaitUntil.h"
#include "telegramserver/SessionAcceptor.h"

// A port that nothing listens on right now.
inline uint16_t FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Owns its SessionAcceptor as the server programs do: the server is the last
// member, so its accept thread ends before the session's state goes away.
class TestServer {
public:
    using Session = std::function<void(TelegramConnection&)>;

    // Several sessions may run at once, so a client that follows one that
    // has just ended never meets the limit.
    explicit TestServer(Session sessionFunction, int maxSessions = 4, ConnectionSettings connections = {})
        : session(std::move(sessionFunction))
        , tcp([this](TelegramConnection& client) { HandleClient(client); }, connections)
    {
        tcp.SetMaxSessions(maxSessions);
    }

    // Sessions that have ended.
    int Served() const { return served; }
    // Waits until count sessions have ended.
    bool WaitForServed(int count, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return served >= count; }, timeoutMs);
    }
    // Listens on a port that was free a moment ago; returns it, 0 on failure.
    uint16_t ListenOnFreePort()
    {
        uint16_t port = FreePort();
        tcp.SetPort(port);
        return tcp.Listen() ? port : 0;
    }

    SessionAcceptor* operator->() { return &tcp; }

private:
    void HandleClient(TelegramConnection& client)
    {
        struct Count {
            std::atomic<int>& n;
            ~Count() { ++n; }
        } count{served};
        session(client);
    }

    Session session;
    std::atomic<int> served{0};
    SessionAcceptor tcp;
};
