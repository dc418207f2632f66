#include "busmonitor/MonitorServer.h"

#include <algorithm>

#include "busmonitor/MonitorFrameText.h"
#include "platform/Console.h"
#include "platform/PollSet.h"
#include "platform/RepeatLimiter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Output a client may have waiting before no more frames are formatted for
// it (the rest wait in its queue, where they are counted when they drop)
// and no more of its commands are read (TCP then holds the client back).
// One read of commands may add its replies beyond it: 4096 bytes of
// "<statistics>" make about 60 KB, so a client's output stays below 80 KB
// whatever it sends.
constexpr size_t outputLimit = 16384;
// Rounds of taking frames and sending them for one client before the others
// get their turn; the thread then looks at its sockets without waiting.
constexpr int roundsPerTurn = 4;
// Frames taken from a queue under one hold of the lock.
constexpr size_t takeBatch = 64;
constexpr int listenBacklog = 16;
constexpr int sendBuffer = 32768;

int MsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    // Rounded up, so that the wait does not end just before the time.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

}  // namespace

MonitorServer::MonitorServer(MonitorServerSettings monitorSettings) : settings(std::move(monitorSettings))
{}

MonitorServer::~MonitorServer()
{
    thread.RequestStop();
    thread.WaitFor();
    for (Client& client : clients)
        CloseClient(client);
    clients.clear();
}

Status MonitorServer::Listen()
{
    if (listening.IsOpen())
        return Status::Failure(StatusCode::invalid, "the monitor port listens already");
    const char* failedCall = "";
    const Status listened = listening.Listen(settings.bindAddress, settings.port, listenBacklog, failedCall);
    if (!listened.IsOk())
        return Status::Failure(listened.Code(),
                               "port " + std::to_string(settings.port) + ": " + failedCall + ": " + listened.Text(),
                               listened.SystemError());
    boundPort = listening.LocalPort();
    thread.Start();
    return Status::Ok();
}

void MonitorServer::Stop()
{
    thread.RequestStop();
}

void MonitorServer::FrameSeen(const CanFrame& frame, bool, WallTime when)
{
    bool wakeUp = false;
    uint64_t dropped = 0;
    {
        MutexLock guard(queueLock);
        const TappedFrame tapped{frame, when, 0};
        for (const std::shared_ptr<Queue>& queue : queues) {
            if (!queue->raw)
                continue;
            // Only a queue that was empty needs the thread: one that holds
            // frames is drained already, or waits for its socket or hold.
            switch (queue->frames.Offer(tapped)) {
                case ClientFrameQueue::Offered::dropped:
                    ++dropped;
                    break;
                case ClientFrameQueue::Offered::queuedIntoEmpty:
                    wakeUp = true;
                    break;
                case ClientFrameQueue::Offered::queued:
                    break;
            }
        }
    }
    if (dropped > 0 && settings.framesDropped)
        settings.framesDropped(dropped);
    if (wakeUp && !wakePending.exchange(true))
        wake.Signal();
}

void MonitorServer::Run()
{
    while (!thread.IsStopRequested()) {
        WaitForWork();
        if (thread.IsStopRequested())
            break;
        unfinished = false;
        for (auto it = clients.begin(); it != clients.end();) {
            if (Serve(*it)) {
                ++it;
                continue;
            }
            CloseClient(*it);
            it = clients.erase(it);
        }
        clientCount = static_cast<int>(clients.size());
    }
    for (Client& client : clients)
        CloseClient(client);
    clients.clear();
    clientCount = 0;
}

void MonitorServer::WaitForWork()
{
    const Clock::time_point now = Clock::now();
    const bool accepting = now >= acceptRestUntil;
    pollSet.Clear();
    const size_t wakePlace = pollSet.Add(wake.Descriptor(), waitReadable);
    const size_t listenPlace = pollSet.Add(accepting ? listening.Handle() : -1, waitReadable);
    for (const Client& client : clients) {
        short events = 0;
        if (client.output.size() < outputLimit)
            events |= waitReadable;
        if (!client.output.empty())
            events |= waitWritable;
        pollSet.Add(client.socket->Handle(), events);
    }
    int timeoutMs = unfinished ? 0 : MsUntilNextHold();
    if (!accepting) {
        const int rest = MsUntil(acceptRestUntil, now);
        timeoutMs = timeoutMs < 0 ? rest : std::min(timeoutMs, rest);
    }
    pollSet.Wait(timeoutMs);
    if (pollSet.Reported(wakePlace)) {
        wake.Clear();
        wakePending = false;
    }
    // Only the clients polled: one accepted below has nothing to read yet.
    // A client whose output is full is read only when its connection failed,
    // so that the read tells the end.
    size_t place = listenPlace + 1;
    for (auto it = clients.begin(); it != clients.end() && place < pollSet.Size(); ++place) {
        const bool wanted = it->output.size() < outputLimit || pollSet.Failed(place);
        if (wanted && pollSet.Readable(place) && !ReadClient(*it)) {
            CloseClient(*it);
            it = clients.erase(it);
            continue;
        }
        ++it;
    }
    if (pollSet.Readable(listenPlace))
        AcceptClients();
}

bool MonitorServer::Serve(Client& client)
{
    for (int round = 0; round < roundsPerTurn; ++round) {
        if (!Flush(client))
            return false;
        // Either the socket is full (its room wakes the thread), or nothing
        // was taken: the queue is empty (the next frame wakes the thread),
        // the hold lasts (its end does) or no frames are asked for.
        if (!client.output.empty() || !TakeFrames(client))
            return true;
    }
    unfinished = true;
    return true;
}

int MonitorServer::MsUntilNextHold() const
{
    const Clock::time_point now = Clock::now();
    int soonest = -1;
    for (const Client& client : clients) {
        if (client.holdUntil <= now)
            continue;
        const int ms = MsUntil(client.holdUntil, now);
        soonest = soonest < 0 ? ms : std::min(soonest, ms);
    }
    return soonest;
}

void MonitorServer::AcceptClients()
{
    for (;;) {
        ClientGate::Admitted taken;
        const ClientGate::Step step = gate.AcceptOne(
            listening, [this] { return static_cast<int>(clients.size()); }, taken);
        // Out of descriptors, the listening socket rests meanwhile.
        acceptRestUntil = gate.RestUntil();
        if (step == ClientGate::Step::refused)
            continue;
        if (step != ClientGate::Step::admitted)
            return;
        Client& client = clients.emplace_back();
        client.socket = std::make_unique<TcpSocket>();
        client.socket->Adopt(taken.handle);
        // A fixed, modest send buffer: frames a slow client has not taken
        // wait in its queue, where they are counted, not in a kernel buffer
        // that grows to megabytes. It still carries thousands of frames a
        // second to a client across a network.
        client.socket->SetSendBuffer(sendBuffer);
        client.address = taken.address;
        client.output = SocketcandCommands::greeting;
        client.queue = std::make_shared<Queue>(settings.queueFrames);
        MutexLock guard(queueLock);
        queues.push_back(client.queue);
    }
}

bool MonitorServer::ReadClient(Client& client)
{
    char bytes[4096];
    size_t count = 0;
    const Status received = client.socket->Receive(bytes, sizeof bytes, count, 0);
    if (!received.IsOk())
        return received.Code() == StatusCode::wouldBlock;
    std::vector<SocketcandAction> actions;
    client.commands.Feed(bytes, count, actions);
    for (const SocketcandAction& action : actions) {
        switch (action.kind) {
            case SocketcandAction::Kind::reply:
                client.output += action.text;
                break;
            case SocketcandAction::Kind::startFrames: {
                client.holdUntil = Clock::now() + settings.rawHold;
                MutexLock guard(queueLock);
                client.queue->raw = true;
                break;
            }
            case SocketcandAction::Kind::statistics:
                client.output +=
                    settings.statistics ? "< " + settings.statistics() + " >" : std::string("< error no statistics >");
                break;
            case SocketcandAction::Kind::close: {
                long left = 0;
                if (ClientLineLimiter().Admit("monitor closed " + client.address, left))
                    ConsolePrint(Priority::warning, "monitor client %s: %s; connection closed%s\n",
                                 client.address.c_str(), action.text.c_str(),
                                 ClientLineLimiter().MoreText(left).c_str());
                return false;
            }
        }
    }
    return true;
}

bool MonitorServer::TakeFrames(Client& client)
{
    if (Clock::now() < client.holdUntil)
        return false;
    bool tookAny = false;
    std::vector<TappedFrame> taken;
    while (client.output.size() < outputLimit) {
        uint64_t caughtUp = 0;
        taken.clear();
        {
            MutexLock guard(queueLock);
            Queue& queue = *client.queue;
            if (!queue.raw || queue.frames.Empty())
                return tookAny;
            caughtUp = queue.frames.Take(takeBatch, taken);
        }
        tookAny = true;
        for (const TappedFrame& queued : taken)
            client.output += MonitorFrameMessage(queued.frame, queued.when.seconds, queued.when.microseconds);
        if (caughtUp > 0)
            WarnFramesDropped("monitor", client.address, caughtUp);
    }
    return tookAny;
}

bool MonitorServer::Flush(Client& client)
{
    size_t sent = 0;
    const Status done = client.socket->SendAll(client.output.data(), client.output.size(), 0, &sent);
    client.output.erase(0, sent);
    // A full socket is no failure: the rest goes when it has room.
    return done.IsOk() || done.Code() == StatusCode::timedOut;
}

void MonitorServer::CloseClient(Client& client)
{
    uint64_t dropped = 0;
    {
        MutexLock guard(queueLock);
        dropped = client.queue->frames.EndEpisode();
        queues.erase(std::remove(queues.begin(), queues.end(), client.queue), queues.end());
    }
    if (dropped > 0)
        WarnFramesDropped("monitor", client.address, dropped);
    if (client.socket)
        client.socket->Close();
}
