#pragma once
// A serial ASCII CAN adapter on a pseudo-terminal for the tests: the gateway
// opens SlavePath() as its serial device, the adapter plays the master side
// and speaks the adapter protocol (AsciiAdapterProtocol) there. Everything
// received is recorded.
//
//   VirtualControllers bus;
//   bus.Add(0x180, {{0x000C, 0x0045}});
//   VirtualPtyAdapter adapter(bus);
//   ASSERT_TRUE(adapter.Start());
//   ... thermgate adapter.SlavePath() ...
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "AsciiAdapterProtocol.h"
#include "PtyPair.h"
#include "platform/Mutex.h"

class VirtualPtyAdapter : public AsciiAdapterProtocol {
public:
    explicit VirtualPtyAdapter(VirtualControllers& controllers);
    ~VirtualPtyAdapter() override;

    // Starts the adapter's thread; false when no pseudo-terminal could be had.
    bool Start();
    // The device the gateway opens; a new one after each Plug.
    std::string SlavePath() const { return pty ? pty->SlavePath() : std::string(); }

    // Writes bytes to the gateway as they are (nothing while unplugged).
    void Inject(const std::string& bytes);

    // Pulls the adapter: its thread stops and the master side closes, so the
    // gateway's open device hangs up. The record of received bytes is kept.
    void Unplug();
    // Plugs a fresh adapter in: a new pseudo-terminal (a new SlavePath), the
    // channel closed until the gateway sets it up again; false when no
    // pseudo-terminal could be had.
    bool Plug();

private:
    void Loop();
    void Write(const std::string& bytes) override;
    void StopThread();

    std::unique_ptr<PtyPair> pty;  // replaced only while the thread is stopped
    std::thread thread;
    std::atomic<bool> stopping{false};
    Mutex writeLock;  // the adapter's thread and Inject both write
};
