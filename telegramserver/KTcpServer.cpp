#include "telegramserver/KTcpServer.h"

#include <cstdio>

#include "platform/Sleep.h"

namespace {
// Pause between two connections that queued up during a session.
constexpr int32_t betweenAccepts = 2;
}  // namespace

KTcpServer::KTcpServer(bool startAcceptThread)
{
    SetMode(1);
    if (startAcceptThread)
        Start();
}

KTcpServer::~KTcpServer()
{
    Shutdown();
}

void KTcpServer::Shutdown()
{
    listening = false;
    RequestStop();
    // The accept thread ends within its accept poll, or after the read
    // time-out of a session under way; the socket is only closed once
    // nothing uses it any more.
    WaitFor();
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
    StopListening();
    if (!Create() || !Bind())
        return false;
    // Publishes the socket to the accept thread.
    listening = ListenSocket(backlog);
    return listening;
}

void KTcpServer::StopListening()
{
    listening = false;
    Close();
}

bool KTcpServer::WaitForConnection(int timeoutMs)
{
    if (!listening)
        return false;
    bool readable = false;
    bool error = false;
    return Wait(&readable, nullptr, &error, timeoutMs) && readable && !error;
}

void KTcpServer::PollAccept(int timeoutMs)
{
    if (!WaitForConnection(timeoutMs))
        return;
    while (!IsStopRequested() && IsOpenSocket()) {
        if (!Accept())
            break;
        SleepMs(betweenAccepts);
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
    try {
        client.AdoptSocket(handle, addressFamily, socketKind, protocol);
        client.SetConnected(true);
        client.SetRemoteAddress(peer);
        HandleClient(client);
    } catch (...) {
        printf("exception caught in \"KTcpServer::Accept\" (2)\n");
        result = false;
    }
    client.Disconnect();
    return result;
}

void KTcpServer::Stop()
{
    RequestStop();
    listening = false;
    SleepMs(300);
}

void KTcpServer::Run()
{
    while (!IsStopRequested()) {
        PollAccept(acceptTimeout);
        SleepMs(idleSleep);
    }
}
