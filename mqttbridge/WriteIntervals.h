#pragma once
// At most one write per element in the write interval, whichever entity
// writes it: a climate and the six-mode select both write PROGRAMMSCHALTER,
// so a set of either within the interval of the other's write of it waits
// like a second set of the same entity. The worker's alone.
//
//   WriteIntervals intervals(std::chrono::seconds(60));
//   intervals.Wrote(write, now);
//   Clock::time_point due;
//   if (intervals.HeldUntil(plan.writes, now, due)) ... hold until due
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "mqttbridge/SetPlan.h"

class WriteIntervals {
public:
    using Clock = std::chrono::steady_clock;

    explicit WriteIntervals(std::chrono::seconds interval);

    // True when one of the writes' elements was written less than the
    // interval before now; due is then when the last of them may be
    // written again.
    bool HeldUntil(const std::vector<ElementWrite>& writes, Clock::time_point now, Clock::time_point& due) const;
    // The element's write was made (or tried) at that time.
    void Wrote(const ElementWrite& write, Clock::time_point at);

private:
    static uint32_t Key(const ElementWrite& write) { return (uint32_t{write.controller} << 16) | write.index; }

    const std::chrono::seconds interval;
    // Per element written: bounded by the elements the entities write.
    std::map<uint32_t, Clock::time_point> writtenAt;
};
