#pragma once
// The far side of a kernel CAN interface for tests, on packet sockets: each
// packet is one 16-byte frame record, as a raw CAN socket reads and writes
// them. The peer's thread hands every frame the gateway sends to the virtual
// controllers and sends their answers back (answer delays are not kept: the
// answers go at once). A test can also send records of its own (error
// frames, bus traffic) and drop the connection, which the gateway sees as
// the interface going away.
//
// Connections come from a listening socket at a path (for the program under
// test, through the preload library) or are handed over (Attach, for the
// driver in the test's own process). A new connection replaces the old one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "can/CanFrame.h"
#include "platform/CanSocket.h"
#include "platform/Mutex.h"
#include "platform/WakeEvent.h"
#include "support/VirtualControllers.h"

class VirtualSocketCan {
public:
    explicit VirtualSocketCan(VirtualControllers& controllers);
    ~VirtualSocketCan();
    VirtualSocketCan(const VirtualSocketCan&) = delete;
    VirtualSocketCan& operator=(const VirtualSocketCan&) = delete;

    // Listens for connections at the path (a SOCK_SEQPACKET Unix socket).
    bool Listen(const std::string& path);
    // Takes one end of a connected packet socket pair.
    void Attach(int fd);
    // Closes the current connection: the gateway reads end of file.
    void Drop();

    bool SendFrame(const CanFrame& frame);
    // An error frame with the classes and the controller byte (data[1]).
    bool SendErrorFrame(uint32_t errorClasses, uint8_t controllerByte = 0);
    bool SendRecord(const uint8_t* record, int size);

    // Connections taken so far; waits until there were at least count.
    int Connections() const;
    bool WaitForConnections(int count, int timeoutMs);
    bool IsConnected() const;
    // Records received that were no classic frame (short, length above 8).
    int BadRecords() const { return badRecords; }

private:
    void Loop();
    void Serve(const uint8_t* record, int size);
    void CloseConnection() REQUIRES(lock);

    VirtualControllers& bus;
    mutable Mutex lock;
    std::condition_variable changed;
    int listenFd GUARDED_BY(lock) = -1;
    int connectionFd GUARDED_BY(lock) = -1;
    int connections GUARDED_BY(lock) = 0;
    std::string listenPath GUARDED_BY(lock);
    std::atomic<int> badRecords{0};
    std::atomic<bool> stop{false};
    WakeEvent wake;
    std::thread worker;
};

// The socket calls of an in-process driver on a packet socket pair whose
// other end goes to the peer. The interface's presence, its flags and a
// kernel without CAN support are switches; sends can be made to meet a full
// transmit queue a number of times.
class PairCanSockets : public CanSocketCalls {
public:
    explicit PairCanSockets(VirtualSocketCan& peer);
    ~PairCanSockets() override;

    Status Open(int& fd) override;
    Status InterfaceIndex(int fd, const char* name, int& index) override;
    Status InterfaceUp(int fd, const char* name, bool& isUp) override;
    Status Bind(int fd, int interfaceIndex) override;
    Status SetErrorFilter(int fd, uint32_t errorClasses) override;
    Status Receive(int fd, void* record, int size, int& received) override;
    Status Send(int fd, const void* record, int size, int& sent) override;
    void Close(int fd) override;

    std::string interfaceName = "can0";  // the only interface there is
    std::atomic<bool> supported{true};
    std::atomic<bool> present{true};
    std::atomic<bool> up{true};
    std::atomic<int> fullQueueSends{0};  // sends still to be refused with ENOBUFS
    std::atomic<int> refusedSends{0};    // sends refused so far
    std::atomic<uint32_t> errorFilter{0};
    std::atomic<int> boundIndex{0};
    std::atomic<int> opened{0};  // sockets opened
    std::atomic<int> openDescriptors{0};

private:
    VirtualSocketCan& peer;
};
