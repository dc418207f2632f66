#pragma once
// Plays a CAN server's receive thread for driver tests: calls the driver's
// ReceiveFrame in a loop on its own thread and keeps every frame it yields.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/KCanDriver.h"

class ReceiveLoop {
public:
    explicit ReceiveLoop(KCanDriver& driver);
    ~ReceiveLoop();
    ReceiveLoop(const ReceiveLoop&) = delete;
    ReceiveLoop& operator=(const ReceiveLoop&) = delete;

    std::vector<KCanFrame> Frames() const;
    // Polls until at least count frames came; false after timeoutMs.
    bool WaitForFrames(size_t count, int timeoutMs = 10000) const;
    // Number of ReceiveFrame calls so far.
    long Calls() const { return calls; }

private:
    KCanDriver& driver;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    mutable std::mutex lock;
    std::vector<KCanFrame> frames;
    std::thread thread;
};
