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
#include <mutex>
#include <string>
#include <thread>

#include "AsciiAdapterProtocol.h"
#include "PtyPair.h"

class VirtualPtyAdapter : public AsciiAdapterProtocol {
public:
    explicit VirtualPtyAdapter(VirtualControllers& controllers);
    ~VirtualPtyAdapter() override;

    // Starts the adapter's thread; false when no pseudo-terminal could be had.
    bool Start();
    const std::string& SlavePath() const { return pty.SlavePath(); }

    // Writes bytes to the gateway as they are.
    void Inject(const std::string& bytes);

private:
    void Loop();
    void Write(const std::string& bytes) override;

    PtyPair pty;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex writeLock;  // the adapter's thread and Inject both write
};
