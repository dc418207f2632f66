#pragma once
// A listening TCP endpoint with its own accept thread. The thread polls the
// listening socket and serves one connection at a time: each accepted socket
// is wrapped in a KTcpCanClient and handed to HandleClient, which runs inside
// the accept thread. Connections that arrive meanwhile wait in the backlog.
#include <atomic>
#include <cstdint>

#include "platform/KNetEndpoint.h"
#include "platform/KThread.h"
#include "telegramserver/KTcpCanClient.h"

class KTcpServer : public KThread, public KNetEndpoint {
public:
    ~KTcpServer() override;

    // 0 selects the default port 8071. A new port closes the listening socket.
    void SetPort(uint16_t port);
    // 1 = non-blocking with time-outs, 2 = blocking (socket mode 0).
    void SetMode(int m);
    // (Re)creates the listening socket on all interfaces and the port.
    bool Listen();
    void StopListening();
    // True when a connection is pending on the listening socket within timeoutMs.
    bool WaitForConnection(int timeoutMs);
    // Serves every pending connection in turn, 2 ms apart.
    void PollAccept(int timeoutMs);
    // Accepts one pending connection and serves it; false when none was pending.
    bool Accept();
    // Asks the accept thread to end and stops listening; the socket stays
    // open until destruction.
    void Stop();

    bool IsListening() const { return listening; }
    int AcceptTimeout() const { return acceptTimeout; }
    int IdleSleep() const { return idleSleep; }

    static constexpr uint16_t defaultPort = 8071;
    static constexpr int backlog = 5;

protected:
    // The accept thread normally runs from the end of this constructor on. A
    // derived class passes false and calls Start() at the end of its own
    // constructor instead: the thread calls the virtual Run(), which must not
    // race with a derived constructor that is still setting up the object.
    explicit KTcpServer(bool startAcceptThread = true);

    // The accept loop.
    void Run() override;
    // The session with one client; the result is not used.
    virtual bool HandleClient(KTcpCanClient& client) = 0;

    // Stops the accept thread and waits for its end, then closes the listening
    // socket. Safe to call more than once. A derived class whose HandleClient
    // uses its own members calls it first thing in its destructor.
    void Shutdown();

    int mode = 2;
    std::atomic<bool> listening{false};
    int acceptTimeout = 100;
    int idleSleep = 1;
};
