#pragma once
// The monitor port: a second TCP port on which CAN tools listen to the bus,
// in the raw mode of the socketcand protocol (see SocketcandCommands.h for
// what a client may say, MonitorFrameText.h for how a frame looks).
//
// One thread serves every monitor connection: it waits on the listening
// socket, the clients' sockets and a wake descriptor. As a tap of the bus,
// FrameSeen only queues the frame for each client in raw mode and wakes
// that thread when the queue was empty: the bus, the receive thread and the
// telegram sessions never wait for a monitor client. A client's queue holds
// queueFrames frames; when it is full, further frames for that client are
// dropped and counted, and one console warning tells the count when the
// client catches up or leaves. Every frame queued goes out while the client
// stays: the thread takes a client's frames whenever its output has room,
// and waits for the socket's room while output is left.
//
// A client's output (replies and frames) has a bound: while it is over it,
// no more of the client's commands are read, so TCP holds back a client
// that sends without reading, and no more frames are taken from its queue.
//
// The frames of a client are held (queued, not dropped) for rawHold after
// the "< ok >" of its "< rawmode >": a client that compares a whole read
// with "< ok >" must get that reply alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "busmonitor/ClientFrameQueue.h"
#include "busmonitor/SocketcandCommands.h"
#include "can/BusTap.h"
#include "platform/ClientGate.h"
#include "platform/Mutex.h"
#include "platform/NetHelpers.h"
#include "platform/PollSet.h"
#include "platform/Status.h"
#include "platform/StoppableThread.h"
#include "platform/TcpSocket.h"
#include "platform/WakeEvent.h"

struct MonitorServerSettings {
    std::string bindAddress;  // dotted IPv4; empty: every address of the host
    uint16_t port = 0;        // 0: a free port, told by Port()
    // Only peers in one of the ranges are served; none given: everyone.
    std::vector<AddressRange> allowed;
    int maxClients = 8;
    size_t queueFrames = 4096;
    std::chrono::milliseconds rawHold{50};
    // The statistics line without its brackets; may be empty (then the
    // port answers with an error).
    std::function<std::string()> statistics;
    // Told the frames clients missed, as they are dropped, on the thread
    // that saw the frame; must return at once.
    std::function<void(uint64_t)> framesDropped;
};

class MonitorServer final : public BusTap {
public:
    explicit MonitorServer(MonitorServerSettings settings);
    // Stops the thread, closes every connection (telling the frames still
    // dropped) and the listening socket.
    ~MonitorServer() override;
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    // Binds, listens and starts the thread. Once.
    Status Listen();
    uint16_t Port() const { return boundPort; }
    // The address listened on as dotted text ("0.0.0.0": every interface).
    const std::string& Address() const { return listening.LocalAddress(); }
    // Ends the thread and every connection at once; returns without waiting.
    void Stop();

    void FrameSeen(const CanFrame& frame, bool sent, WallTime when) override;

    // The clients connected as of the thread's last turn; any thread may ask.
    int ClientCount() const { return clientCount.load(); }

private:
    // What FrameSeen and the thread share of one connection.
    struct Queue {
        explicit Queue(size_t capacity) : frames(capacity) {}
        bool raw = false;  // frames are queued from the rawmode's ok on
        ClientFrameQueue frames;
    };
    // One connection; the thread alone uses all but queue.
    struct Client {
        std::unique_ptr<TcpSocket> socket;
        std::string address;
        SocketcandCommands commands;
        std::string output;  // bytes not yet taken by the socket
        std::chrono::steady_clock::time_point holdUntil{};
        std::shared_ptr<Queue> queue;
    };

    void Run();
    // Waits for any socket or the wake, reads the commands that came and
    // accepts new clients.
    void WaitForWork();
    // Sends what the client's socket takes and takes its frames meanwhile;
    // false when the connection ended.
    bool Serve(Client& client);
    void AcceptClients();
    // False when the connection ended.
    bool ReadClient(Client& client);
    // Moves queued frames into the output while it has room; true when it
    // took any.
    bool TakeFrames(Client& client);
    // False when the connection ended.
    bool Flush(Client& client);
    void CloseClient(Client& client);
    int MsUntilNextHold() const;

    const MonitorServerSettings settings;
    TcpSocket listening;
    uint16_t boundPort = 0;
    // Accept, --allow, the client limit and the descriptor rest.
    ClientGate gate{ClientGateSettings{"monitor ", settings.allowed, settings.maxClients}};
    // A spell of accepts that failed for want of descriptors: the listening
    // socket rests until this time.
    std::chrono::steady_clock::time_point acceptRestUntil{};
    std::list<Client> clients;  // the thread's
    PollSet pollSet;            // the thread's, kept for its room
    // A client still had frames and room when its turn ended: the next wait
    // only looks.
    bool unfinished = false;

    Mutex queueLock;
    std::vector<std::shared_ptr<Queue>> queues GUARDED_BY(queueLock);
    WakeEvent wake;
    std::atomic<bool> wakePending{false};
    std::atomic<int> clientCount{0};
    // Last: stopped and joined before anything it uses goes away.
    StoppableThread thread{[this] { Run(); }, [this] { wake.Signal(); }};
};
