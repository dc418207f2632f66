#pragma once
// A network ASCII CAN adapter on 127.0.0.1 (ephemeral port) for the tests,
// speaking the adapter protocol (AsciiAdapterProtocol) on its connection.
// Frames sent while the channel is closed are refused with BEL and not
// forwarded.
//
// Everything received on the wire is recorded, over all connections. One
// connection at a time; a new one replaces the old and starts with the
// channel closed. A test can drop the connection (FIN or reset), refuse
// connections (the port is closed) and open it again on the same port, and
// inject raw bytes.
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
#include <string>
#include <thread>
#include <vector>

#include "AsciiAdapterProtocol.h"
#include "platform/Mutex.h"

class VirtualTcpAdapter : public AsciiAdapterProtocol {
public:
    explicit VirtualTcpAdapter(VirtualControllers& controllers);
    ~VirtualTcpAdapter() override;

    // Listens and starts the adapter's thread; false when no port could be had.
    bool Start();
    uint16_t Port() const { return port; }
    // "127.0.0.1:<port>", the device text for the gateway.
    std::string Address() const;

    int Connections() const { return connections; }
    bool IsConnected() const { return connected; }

    // Closes the current connection: a FIN, or a reset when reset is true.
    void Drop(bool reset = false);
    // Closes the listening port (connections are refused) or opens it
    // again on the same port. Refusing also drops the current connection.
    void Refuse(bool refuse);
    // Writes bytes to the gateway as they are.
    void Inject(const std::string& bytes);
    // Writes the lines at perSecond, in batches every 10 ms, as a busy bus
    // would deliver them.
    void InjectPaced(const std::vector<std::string>& lines, int perSecond);

private:
    void Loop();
    bool OpenListener();
    void CloseConnection(bool reset);
    void Write(const std::string& bytes) override;
    // Runs the action on the adapter's thread and waits for it.
    void RunOnLoop(std::function<void()> action);
    void Wake();

    uint16_t port = 0;
    int listenFd = -1;
    int connectionFd = -1;
    int wakePipe[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::atomic<bool> connected{false};

    // The test's actions, handed to the adapter's thread.
    Mutex actionsLock;
    std::vector<std::function<void()>> actions GUARDED_BY(actionsLock);
    std::condition_variable actionsDone;
    uint64_t actionsQueued GUARDED_BY(actionsLock) = 0;
    uint64_t actionsRun GUARDED_BY(actionsLock) = 0;
};
