#pragma once
// A SessionAcceptor whose session is a test's own function, on a free port of
// 127.0.0.1, with a TelegramClient as its peer.
#include <atomic>
#include <functional>

#include "support/LoopbackSocket.h"
#include "support/WaitUntil.h"
#include "telegramserver/SessionAcceptor.h"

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
        uint16_t port = FreeLoopbackPort();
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
