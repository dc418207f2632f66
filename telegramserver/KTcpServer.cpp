#include "telegramserver/KTcpServer.h"

#include <cstdio>

KTcpServer::KTcpServer(Session sessionFunction)
    : session(std::move(sessionFunction))
{
    SetMode(1);
}

KTcpServer::~KTcpServer()
{
    Shutdown();
}

void KTcpServer::Shutdown()
{
    listening = false;
    acceptThread.RequestStop();
    // The socket is only closed once the accept thread no longer uses it.
    acceptThread.WaitFor();
    StopListening();
}

void KTcpServer::SetPort(uint16_t port)
{
    SetLocalPort(port == 0 ? defaultPort : port);
}

void KTcpServer::SetMode(int m)
{
    if (m == mode)
        return;
    mode = m;
    KNetEndpoint::SetMode(m == 2 ? 0 : m);
}

bool KTcpServer::Listen()
{
    if (acceptThread.IsStarted())
        return listening;
    StopListening();
    if (!Create() || !Bind())
        return false;
    listening = ListenSocket(backlog);
    if (listening)
        acceptThread.Start();
    return listening;
}

void KTcpServer::StopListening()
{
    listening = false;
    Close();
}

bool KTcpServer::WaitForConnection(int timeoutMs)
{
    if (!listening || IsStopRequested())
        return false;
    return WaitForDescriptor(Handle(), waitReadable, &wake, timeoutMs) == WaitResult::ready;
}

void KTcpServer::PollAccept(int timeoutMs)
{
    if (!WaitForConnection(timeoutMs))
        return;
    while (!IsStopRequested() && IsOpenSocket()) {
        if (!Accept())
            break;
    }
}

bool KTcpServer::Accept()
{
    KTcpCanClient client;
    if (!IsOpenSocket())
        return false;
    sockaddr_in peer{};
    int handle = -1;
    try {
        handle = AcceptSocket(&peer);
    } catch (...) {
        printf("exception caught in \"KTcpServer::Accept\" (1)\n");
        handle = -1;
    }
    if (handle == -1)
        return false;
    bool result = true;
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        sessionSocket = handle;
    }
    // A stop that came before the socket was known ends the session now.
    if (IsStopRequested())
        Interrupt();
    try {
        client.AdoptSocket(handle, addressFamily, socketKind, protocol);
        client.SetConnected(true);
        client.SetRemoteAddress(peer);
        if (session)
            session(client);
    } catch (...) {
        printf("exception caught in \"KTcpServer::Accept\" (2)\n");
        result = false;
    }
    {
        // Forgotten before the descriptor is closed, so Stop never touches
        // a number the system may already have given to another file.
        std::lock_guard<std::mutex> guard(sessionLock);
        sessionSocket = -1;
    }
    client.Disconnect();
    return result;
}

void KTcpServer::Stop()
{
    acceptThread.RequestStop();
    listening = false;
}

void KTcpServer::Interrupt()
{
    wake.Signal();
    std::lock_guard<std::mutex> guard(sessionLock);
    if (sessionSocket != -1)
        ShutdownConnection(sessionSocket);
}

void KTcpServer::Run()
{
    while (!IsStopRequested()) {
        WaitResult result = WaitForDescriptor(Handle(), waitReadable, &wake, -1);
        if (IsStopRequested())
            break;
        if (result == WaitResult::ready) {
            Accept();
        } else if (result == WaitResult::woken) {
            wake.Clear();
        } else if (result == WaitResult::hangUp) {
            // The listening socket failed: nothing to accept until the stop.
            WaitForDescriptor(-1, 0, &wake, -1);
        }
    }
}
