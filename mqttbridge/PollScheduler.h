#pragma once
// When each element is read next. Elements of the same interval start at
// evenly spread offsets within it (five elements at 60 s: 0, 12, 24, 36 and
// 48 s), so they never go out as one burst, and each keeps its phase: a
// read that came late, or an outage of the server, does not move the
// following reads onto the others'.
//
// A sweep reads every element once as soon as the bus allows, in
// configuration order, before the grid goes on (at start and after every
// reconnect, so that nothing waits a whole interval to appear). An element
// read by the sweep before its slot keeps that slot.
//
// Plain computation on given times; the bridge's worker owns it.
#include <chrono>
#include <cstddef>
#include <vector>

class PollScheduler {
public:
    using Clock = std::chrono::steady_clock;

    PollScheduler(const std::vector<int>& intervalsSeconds, Clock::time_point start);

    size_t Size() const { return due.size(); }
    // The element due first: the first one the sweep has not read, else
    // the earliest due time (ties by position).
    size_t NextElement() const;
    // When NextElement is due: at once while a sweep goes on.
    Clock::time_point NextDue() const;
    Clock::time_point DueOf(size_t element) const { return due[element]; }

    // Every element is read once more, in order, before the grid goes on.
    void Sweep();
    bool Sweeping() const { return sweepNext < due.size(); }

    // The element was read at now: its next time is the first point of its
    // grid after now (its own slot, when that is still ahead).
    void Done(size_t element, Clock::time_point now);

private:
    std::vector<Clock::duration> intervals;
    std::vector<Clock::time_point> due;
    size_t sweepNext;  // the next element the sweep reads; Size() when none
};
