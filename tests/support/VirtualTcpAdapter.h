#pragma once
// A network ASCII CAN adapter on 127.0.0.1 (ephemeral port) for the tests:
// answers the set-up commands (CR for done, a version line for "V"),
// acknowledges every frame line it is sent with "z" (standard) or "Z"
// (extended) once its channel is open (BEL before), hands the frame to the
// virtual controllers and writes their answers back as frame lines. Frames
// sent while the channel is closed are refused with BEL and not forwarded.
//
// Everything received on the wire is recorded, so a test can check the
// set-up order. One connection at a time; a new one replaces the old. A test
// can drop the connection (FIN or reset), refuse connections (the port is
// closed) and open it again on the same port, inject raw bytes, and put
// noise ahead of every answer.
//
//   VirtualControllers bus;
//   bus.Add(0x180, {{0x000C, 0x0123}});
//   VirtualTcpAdapter adapter(bus);
//   ASSERT_TRUE(adapter.Start());
//   driver.Open(adapter.Address().c_str());
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualControllers.h"

class VirtualTcpAdapter {
public:
    explicit VirtualTcpAdapter(VirtualControllers& controllers);
    ~VirtualTcpAdapter();
    VirtualTcpAdapter(const VirtualTcpAdapter&) = delete;
    VirtualTcpAdapter& operator=(const VirtualTcpAdapter&) = delete;

    // Listens and starts the adapter's thread; false when no port could be had.
    bool Start();
    uint16_t Port() const { return port; }
    // "127.0.0.1:<port>", the device text for the gateway.
    std::string Address() const;

    // All bytes received on the wire, over all connections.
    std::string Wire() const;
    // The received lines (split at CR, without it), over all connections.
    std::vector<std::string> Lines() const;
    // The frame lines received (t/T/r/R lines).
    std::vector<std::string> FrameLines() const;
    int Connections() const { return connections; }
    bool IsConnected() const { return connected; }

    // Closes the current connection: a FIN, or a reset when reset is true.
    void Drop(bool reset = false);
    // Closes the listening port (connections are refused) or opens it
    // again on the same port. Refusing also drops the current connection.
    void Refuse(bool refuse);
    // Writes bytes to the gateway as they are.
    void Inject(const std::string& bytes);
    // Bytes written ahead of every answer line (e.g. "xx\x7f").
    void SetNoise(const std::string& noise);
    // Off: frame lines get no "z"/"Z" (the adapter forwards them silently).
    void SetAcknowledge(bool on);
    void SetVersionReply(const std::string& line);

    // Polls the condition every few ms until it holds or timeoutMs passed.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

private:
    struct Pending {
        int64_t dueMs;
        std::string bytes;
    };

    void Loop();
    bool OpenListener();
    void CloseConnection(bool reset);
    void OnBytes(const char* bytes, int count);
    void OnLine(const std::string& line);
    void SendNow(const std::string& bytes);
    // Runs the action on the adapter's thread and waits for it.
    void RunOnLoop(std::function<void()> action);
    void Wake();

    VirtualControllers& controllers;
    uint16_t port = 0;
    int listenFd = -1;
    int connectionFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::atomic<bool> connected{false};

    // Adapter state: the loop thread's alone.
    std::string lineBuffer;
    bool channelOpen = false;
    std::vector<Pending> pending;

    mutable std::mutex lock;  // guards the fields below
    std::string wire;
    std::string noise;
    bool acknowledge = true;
    std::string versionReply = "V1013";
    std::vector<std::function<void()>> actions;
    std::condition_variable actionsDone;
    uint64_t actionsQueued = 0;
    uint64_t actionsRun = 0;
};
