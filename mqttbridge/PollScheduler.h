#pragma once
// When each element is read next. Elements of the same interval start at
// evenly spread offsets within it (five elements at 60 s: 0, 12, 24, 36 and
// 48 s), so they never go out as one burst.
//
// A sweep reads every element once as soon as the bus allows, in
// configuration order, before the grid goes on (at start and after every
// reconnect, so that nothing waits a whole interval to appear). The sweep
// lays the grid anew from its own start: each element's next read is its
// offset one interval after that start, or one interval after its read in
// the sweep when the sweep reached it only later. So the sweep is the only
// read in its first interval, and the grid runs at the configured rate from
// the interval after it on.
//
// Outside a sweep, no element is read again less than one interval after
// its last read. A
// read that came a little late (up to a twentieth of the interval) moves
// the element's grid by as much; a read that came later keeps the grid and
// waits for its first point one interval on, so that a burst of commands
// does not leave the delayed reads bunched for good.
//
// An element heard on the bus (another reader's answer, see HeardValues)
// was read at that moment: its next read is one interval after, and a
// sweep under way passes it by.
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

    // Every element is read once more, in order, from now on; the grid
    // starts again at now.
    void Sweep(Clock::time_point now);
    bool Sweeping() const { return sweepNext < due.size(); }

    // A read of the element started at startedAt and was over (answered or
    // not) at endedAt: its next time is at least one interval after the
    // end, so that on the bus, too, two reads are never closer.
    void Done(size_t element, Clock::time_point startedAt, Clock::time_point endedAt);
    // The element's value was heard at the time (not read by the bridge).
    void Heard(size_t element, Clock::time_point at);

private:
    std::vector<Clock::duration> intervals;
    std::vector<Clock::duration> offsets;  // within the interval
    std::vector<Clock::time_point> due;
    size_t sweepNext;  // the next element the sweep reads; Size() when none
    // Heard since the sweep began: the sweep need not read them.
    std::vector<bool> heardInSweep;
    void PassHeard();
};
