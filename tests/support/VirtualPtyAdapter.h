#pragma once
// A serial ASCII CAN adapter on a pseudo-terminal for the tests: the gateway
// opens SlavePath() as its serial device, the adapter plays the master side.
// It answers the set-up commands (CR for done, a version line for "V"),
// acknowledges every frame line with "z" (standard) or "Z" (extended) once
// its channel is open (BEL while closed), hands the frame to the virtual
// controllers and writes their answers back as frame lines, each after its
// delay. Everything received is recorded, with the time each byte came.
//
//   VirtualControllers bus;
//   bus.Add(0x180, {{0x000C, 0x0045}});
//   VirtualPtyAdapter adapter(bus);
//   ASSERT_TRUE(adapter.Start());
//   ... thermgate adapter.SlavePath() ...
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PtyPair.h"
#include "VirtualControllers.h"

class VirtualPtyAdapter {
public:
    explicit VirtualPtyAdapter(VirtualControllers& controllers);
    ~VirtualPtyAdapter();
    VirtualPtyAdapter(const VirtualPtyAdapter&) = delete;
    VirtualPtyAdapter& operator=(const VirtualPtyAdapter&) = delete;

    // Starts the adapter's thread; false when no pseudo-terminal could be had.
    bool Start();
    const std::string& SlavePath() const { return pty.SlavePath(); }

    // All bytes received, and the received lines (split at CR, without it).
    std::string Wire() const;
    std::vector<std::string> Lines() const;
    // The frame lines received (t/T/r/R lines).
    std::vector<std::string> FrameLines() const;
    bool ChannelOpen() const { return channelOpen; }

    // Writes bytes to the gateway as they are.
    void Inject(const std::string& bytes);

private:
    struct Pending {
        int64_t dueMs;
        std::string bytes;
    };

    void Loop();
    void OnLine(const std::string& line);
    void Send(const std::string& bytes);

    VirtualControllers& controllers;
    PtyPair pty;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> channelOpen{false};

    // The loop thread's alone.
    std::string lineBuffer;
    std::vector<Pending> pending;

    mutable std::mutex lock;  // guards wire and writes to the master
    std::string wire;
};
