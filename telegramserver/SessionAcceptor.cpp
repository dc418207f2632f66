#include "telegramserver/SessionAcceptor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Console.h"
#include "platform/SocketErrors.h"

SessionAcceptor::SessionAcceptor(Session sessionFunction, ConnectionSettings connections)
    : session(std::move(sessionFunction))
    , connectionSettings(connections)
{}

SessionAcceptor::~SessionAcceptor()
{
    Shutdown();
}

void SessionAcceptor::Shutdown()
{
    listening = false;
    acceptThread.RequestStop();
    // The socket is only closed once the accept thread no longer uses it;
    // the thread ends every session before it returns.
    acceptThread.WaitFor();
    ReapSessions(true);
    StopListening();
}

void SessionAcceptor::SetPort(uint16_t port)
{
    SetLocalPort(port == 0 ? defaultPort : port);
}

void SessionAcceptor::SetLocalPort(uint16_t port)
{
    if (port == localPort)
        return;
    listener.Close();
    localPort = port;
}

void SessionAcceptor::SetLocalAddress(const char* text)
{
    // A text that long is no address: it is left out, as it always was.
    if (text == nullptr || strlen(text) >= 255)
        return;
    listener.Close();
    localAddress = text;
}

void SessionAcceptor::SetMaxSessions(int count)
{
    maxSessions = count < 1 ? 1 : count;
}

void SessionAcceptor::SetAllowed(std::vector<AddressRange> ranges)
{
    allowed = std::move(ranges);
}

void SessionAcceptor::SetSessionsChanged(SessionsChanged observer)
{
    sessionsChanged = std::move(observer);
}

void SessionAcceptor::ReportSessions()
{
    if (!sessionsChanged)
        return;
    MutexLock guard(reportLock);
    sessionsChanged(SessionCount());
}

bool SessionAcceptor::Listen()
{
    if (acceptThread.IsStarted())
        return listening;
    StopListening();
    const char* failedCall = "";
    const Status opened = listener.Listen(localAddress, localPort, backlog, failedCall);
    if (!opened.IsOk()) {
        ReportSocketFailure(opened, failedCall);
        return false;
    }
    // Port 0 let the system choose: keep the port it chose.
    localPort = listener.LocalPort();
    boundAddress = listener.LocalAddress();
    gate = std::make_unique<ClientGate>(ClientGateSettings{"", allowed, maxSessions});
    listening = true;
    acceptThread.Start();
    return true;
}

void SessionAcceptor::StopListening()
{
    listening = false;
    listener.Close();
}

bool SessionAcceptor::WaitForStop(int timeoutMs)
{
    MutexLock guard(sessionLock);
    return guard.WaitFor(stopSignal, std::chrono::milliseconds(timeoutMs), [this] { return IsStopRequested(); });
}

int SessionAcceptor::SessionCount()
{
    MutexLock guard(sessionLock);
    int count = 0;
    for (const auto& slot : sessions)
        count += slot->ended ? 0 : 1;
    return count;
}

int SessionAcceptor::SessionsRunning()
{
    int running = 0;
    for (const auto& other : sessions)
        running += other->ended ? 0 : 1;
    if (running < maxSessions)
        return running;
    // A client that left a moment ago holds no place, even when its session
    // has not noticed yet: it ends at its next look at the socket, and the
    // connection is only read here, never taken.
    running = 0;
    for (auto& other : sessions) {
        if (!other->ended && !other->clientLeft)
            other->clientLeft = PeekPeerInput(other->socket) == PeerInput::ended;
        running += other->ended || other->clientLeft ? 0 : 1;
    }
    return running;
}

bool SessionAcceptor::Accept()
{
    if (!listener.IsOpen() || !gate)
        return false;
    ClientGate::Admitted taken;
    const ClientGate::Step step = gate->AcceptOne(
        listener,
        [this] {
            ReapSessions(false);
            MutexLock guard(sessionLock);
            return SessionsRunning();
        },
        taken);
    if (step == ClientGate::Step::resting)
        RestForDescriptors();
    if (step != ClientGate::Step::admitted)
        return step == ClientGate::Step::refused;

    {
        // Only this thread adds sessions: the count read for the gate can
        // only have dropped since.
        MutexLock guard(sessionLock);
        auto slot = std::make_unique<SessionSlot>(connectionSettings);
        slot->client.Adopt(taken.handle);
        slot->socket = taken.handle;
        // A stop that came before the socket was known ends the session now.
        if (IsStopRequested())
            ShutdownConnection(taken.handle);
        SessionSlot& started = *slot;
        sessions.push_back(std::move(slot));
        started.thread = std::thread([this, &started] { RunSession(started); });
    }
    ReportSessions();
    return true;
}

void SessionAcceptor::RestForDescriptors()
{
    // The connection stays in the backlog and the listening socket stays
    // readable: the rest keeps the loop from spinning on it. A stop, or a
    // session that ends and frees its descriptor, cuts it short.
    if (WaitForDescriptor(-1, 0, &wake, gate->RestMs()) == WaitResult::woken && !IsStopRequested()) {
        wake.Clear();
        ReapSessions(false);
        gate->EndRest();
    }
}

void SessionAcceptor::RunSession(SessionSlot& slot)
{
    {
        // The thread object is assigned under the lock after this thread
        // began: wait for it, so nothing reads the slot half-written.
        MutexLock guard(sessionLock);
    }
    try {
        if (session)
            session(slot.client);
    } catch (...) {
        ConsolePrint(Priority::error, "exception caught in \"SessionAcceptor::Accept\" (2)\n");
    }
    {
        // Forgotten before the descriptor is closed, so Stop never touches
        // a number the system may already have given to another file; and
        // no longer counted, so the client's successor finds its place.
        MutexLock guard(sessionLock);
        slot.socket = -1;
        slot.ended = true;
    }
    slot.client.Disconnect();
    ReportSessions();
    // The accept loop joins the thread.
    wake.Signal();
}

void SessionAcceptor::ReapSessions(bool all)
{
    std::list<std::unique_ptr<SessionSlot>> done;
    {
        MutexLock guard(sessionLock);
        for (auto it = sessions.begin(); it != sessions.end();) {
            // A session still under way when all are taken is ended first.
            if (all && (*it)->socket != -1)
                ShutdownConnection((*it)->socket);
            if (all || (*it)->ended) {
                done.push_back(std::move(*it));
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& slot : done) {
        if (slot->thread.joinable())
            slot->thread.join();
    }
}

void SessionAcceptor::Stop()
{
    acceptThread.RequestStop();
    listening = false;
}

void SessionAcceptor::Interrupt()
{
    {
        // The sessions' connections end before the accept thread wakes: it
        // takes the sessions out of the list to join them.
        MutexLock guard(sessionLock);
        for (const auto& slot : sessions) {
            if (slot->socket != -1)
                ShutdownConnection(slot->socket);
        }
        stopSignal.notify_all();
    }
    wake.Signal();
}

void SessionAcceptor::Run()
{
    while (!IsStopRequested()) {
        WaitResult result = WaitForDescriptor(listener.Handle(), waitReadable, &wake, -1);
        if (IsStopRequested())
            break;
        if (result == WaitResult::ready) {
            Accept();
        } else if (result == WaitResult::woken) {
            wake.Clear();
            ReapSessions(false);
        } else if (result == WaitResult::hangUp) {
            // The listening socket failed: nothing to accept until the stop.
            WaitForDescriptor(-1, 0, &wake, -1);
            wake.Clear();
            ReapSessions(false);
        }
    }
    // Every session's connection was ended by the stop's wake; their
    // threads end now.
    ReapSessions(true);
}
