#pragma once
// A listening TCP endpoint with its own accept thread. The thread blocks in
// poll() on the listening socket and a wake descriptor; each accepted socket
// is wrapped in a TelegramConnection and served by the session function on a
// thread of its own, up to the session limit (one by default). A connection
// beyond the limit, or from an address outside the allowed ranges, is
// closed at once with a console note.
//
// The server is a member of the object whose session it runs, declared after
// everything the session uses; its destructor stops the accept thread, which
// ends and joins every session before it returns. Stop() takes effect at
// once: it wakes the accept wait and ends the connection of every session
// under way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ClientGate.h"
#include "platform/Mutex.h"
#include "platform/StoppableThread.h"
#include "platform/NetHelpers.h"
#include "platform/TcpSocket.h"
#include "platform/WakeEvent.h"
#include "telegramserver/TelegramConnection.h"

class SessionAcceptor {
public:
    using Session = std::function<void(TelegramConnection&)>;
    // Told the number of sessions under way after one began or ended.
    using SessionsChanged = std::function<void(int count)>;

    // Every connection gets the framing and trace switch of connections.
    explicit SessionAcceptor(Session session, ConnectionSettings connections = {});
    // Stops the accept thread and waits for its end (and every session's),
    // then closes the socket.
    ~SessionAcceptor();
    SessionAcceptor(const SessionAcceptor&) = delete;
    SessionAcceptor& operator=(const SessionAcceptor&) = delete;

    // 0 selects the default port 8071. A new port closes the listening socket.
    void SetPort(uint16_t port);
    // The port as given (0: the system chooses a free one at Listen, which
    // GetLocalPort then tells). A new port closes the listening socket.
    void SetLocalPort(uint16_t port);
    uint16_t GetLocalPort() const { return localPort; }
    // The address listened on as dotted text once Listen succeeded
    // ("0.0.0.0": every interface); empty before.
    const std::string& BoundAddress() const { return boundAddress; }
    // The address Listen listens on (a dotted IPv4 address; anything else
    // fails the Listen); empty: all interfaces. A new address closes the
    // listening socket.
    void SetLocalAddress(const char* text);
    // Sessions served at the same time (at least 1). Before Listen.
    void SetMaxSessions(int count);
    // Only peers in one of the ranges are served; none given: everyone.
    // Before Listen.
    void SetAllowed(std::vector<AddressRange> ranges);
    // Before Listen. Called on the accept thread or a session's thread,
    // one call at a time, the last call with the count as it is then; it
    // must not call into the server.
    void SetSessionsChanged(SessionsChanged observer);
    // Creates the listening socket on the address and port, and starts the
    // accept thread. Called once, before serving. A failure is reported on
    // the console ("socket error (bind) 10048: EADDRINUSE").
    bool Listen();
    void StopListening();
    // Waits timeoutMs; true (at once) when the server stops meanwhile.
    bool WaitForStop(int timeoutMs);
    // Accepts one pending connection and starts its session; false when
    // none was pending.
    bool Accept();
    // Asks the accept thread to end, wakes it, ends the connection of every
    // session under way and stops listening; returns without waiting. The
    // socket stays open until destruction.
    void Stop();

    bool IsListening() const { return listening; }
    // The listening socket, -1 when there is none.
    int Handle() const { return listener.Handle(); }
    bool IsStopRequested() const { return acceptThread.IsStopRequested(); }
    // The accept loop was started and has not ended.
    bool IsAcceptLoopAlive() const { return acceptThread.IsStarted() && !acceptThread.IsTerminated(); }
    // Sessions under way now.
    int SessionCount();

    static constexpr uint16_t defaultPort = 8071;
    // Enough for a burst of clients connecting at once.
    static constexpr int backlog = 128;

private:
    struct SessionSlot {
        explicit SessionSlot(const ConnectionSettings& settings) : client(settings) {}
        TelegramConnection client;
        int socket = -1;  // for Stop to end it; -1 once the session closes it
        bool ended = false;
        bool clientLeft = false;  // seen closed by the accept loop; the session ends soon
        std::thread thread;
    };

    // The accept loop.
    void Run();
    // Rests the accept loop after an accept that failed for want of
    // descriptors; a session that ends, or the stop, cuts the rest short.
    void RestForDescriptors();
    // The sessions that still serve a client, for the limit.
    int SessionsRunning() REQUIRES(sessionLock);
    void RunSession(SessionSlot& slot);
    // Joins the sessions that have ended.
    void ReapSessions(bool all);
    // Tells the observer the number of sessions under way now.
    void ReportSessions();
    // The stop's wake: the accept wait, every session's connection, every
    // rest of a session.
    void Interrupt();
    // Stops the accept thread and waits for its end, then closes the
    // listening socket. Safe to call more than once.
    void Shutdown();

    Session session;
    const ConnectionSettings connectionSettings;
    // Set before Listen; the accept thread uses the socket, and the
    // destruction closes it once that thread has ended.
    TcpSocket listener;
    std::string localAddress;
    std::string boundAddress;  // set by Listen, before the accept thread starts
    uint16_t localPort = 0;
    int maxSessions = 1;
    std::vector<AddressRange> allowed;
    // Made at Listen from the limit and the ranges; the accept thread's.
    std::unique_ptr<ClientGate> gate;
    std::atomic<bool> listening{false};
    WakeEvent wake;
    // The sessions under way, and the stop for their rests.
    // A slot's socket, ended and clientLeft are read and written under it
    // too.
    Mutex sessionLock;
    std::condition_variable stopSignal;
    std::list<std::unique_ptr<SessionSlot>> sessions GUARDED_BY(sessionLock);
    SessionsChanged sessionsChanged;
    // One report at a time, each with the count read under it, so the last
    // report tells the count that holds.
    Mutex reportLock;
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread acceptThread{[this] { Run(); }, [this] { Interrupt(); }};
};
