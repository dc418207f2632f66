#pragma once
// A listening TCP endpoint with its own accept thread. The thread blocks in
// poll() on the listening socket and a wake descriptor, and serves one
// connection at a time: each accepted socket is wrapped in a KTcpCanClient
// and handed to the session function, which runs inside the accept thread.
// Connections that arrive meanwhile wait in the backlog.
//
// The server is a member of the object whose session it runs, declared after
// everything the session uses; its destructor stops and joins the thread
// before any of that goes away. Stop() takes effect at once: it wakes the
// accept wait and ends the connection of a session under way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/KNetEndpoint.h"
#include "platform/KThread.h"
#include "platform/WakeEvent.h"
#include "telegramserver/KTcpCanClient.h"

class KTcpServer : public KNetEndpoint {
public:
    using Session = std::function<void(KTcpCanClient&)>;

    explicit KTcpServer(Session session);
    // Stops the accept thread and waits for its end, then closes the socket.
    ~KTcpServer() override;

    // 0 selects the default port 8071. A new port closes the listening socket.
    void SetPort(uint16_t port);
    // 1 = non-blocking with time-outs, 2 = blocking (socket mode 0).
    void SetMode(int m);
    // Creates the listening socket on all interfaces and the port, and
    // starts the accept thread. Called once, before serving.
    bool Listen();
    void StopListening();
    // True when a connection is pending on the listening socket within
    // timeoutMs; false at once when the server stops.
    bool WaitForConnection(int timeoutMs);
    // Serves every pending connection in turn.
    void PollAccept(int timeoutMs);
    // Accepts one pending connection and serves it; false when none was pending.
    bool Accept();
    // Asks the accept thread to end, wakes it, ends the connection of a
    // session under way and stops listening; returns without waiting. The
    // socket stays open until destruction.
    void Stop();

    bool IsListening() const { return listening; }
    bool IsStopRequested() const { return acceptThread.IsStopRequested(); }
    int Mode() const { return mode; }

    static constexpr uint16_t defaultPort = 8071;
    static constexpr int backlog = 5;

private:
    // The accept loop.
    void Run();
    // The stop's wake: the accept wait and the session's connection.
    void Interrupt();
    // Stops the accept thread and waits for its end, then closes the
    // listening socket. Safe to call more than once.
    void Shutdown();

    Session session;
    int mode = 2;
    std::atomic<bool> listening{false};
    WakeEvent wake;
    // The socket of the session under way (-1: none), for Stop to end it.
    std::mutex sessionLock;
    int sessionSocket = -1;
    // Last: stopped and joined before anything it uses goes away.
    KThread acceptThread{[this] { Run(); }, [this] { Interrupt(); }};
};
