#pragma once
// A listener to everything on the bus: each frame the program received, and
// each frame it puts on the bus itself, in the order they were there. The
// monitor port and the bus statistics listen; the receive path calls.
#include <chrono>
#include <cstdint>
#include <vector>

#include "can/CanFrame.h"

// A moment of the wall clock (the realtime clock), as the monitor port and
// candump logs give it: seconds since the epoch and microseconds.
struct WallTime {
    int64_t seconds = 0;
    int32_t microseconds = 0;
};

inline WallTime WallClockNow()
{
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const int64_t count = since.count();
    return WallTime{count / 1000000, static_cast<int32_t>(count % 1000000)};
}

class BusTap {
public:
    virtual ~BusTap() = default;
    // One frame: received (sent false), or put on the bus by this program
    // (sent true: when the adapter confirms it, or for adapters that do not,
    // just before the send, so that its answer can never come first).
    // Called on the thread that saw the frame, one call at a time per
    // thread; returns at once, whoever is slow behind it.
    virtual void FrameSeen(const CanFrame& frame, bool sent, WallTime when) = 0;
    // The adapter reported an error frame, or a change of the bus state
    // (only adapters that can tell: a kernel CAN interface).
    virtual void ErrorFrameSeen() {}
    virtual void BusStateChanged() {}
};

// Several taps told in turn, as one. Filled before the first frame; the
// taps outlive the list.
class BusTapList final : public BusTap {
public:
    void Add(BusTap& tap) { taps.push_back(&tap); }
    bool Empty() const { return taps.empty(); }
    void FrameSeen(const CanFrame& frame, bool sent, WallTime when) override
    {
        for (BusTap* tap : taps)
            tap->FrameSeen(frame, sent, when);
    }
    void ErrorFrameSeen() override
    {
        for (BusTap* tap : taps)
            tap->ErrorFrameSeen();
    }
    void BusStateChanged() override
    {
        for (BusTap* tap : taps)
            tap->BusStateChanged();
    }

private:
    std::vector<BusTap*> taps;
};
