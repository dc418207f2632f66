#pragma once
// When each element is read next. Elements of the same interval start at
// evenly spread offsets within it (five elements at 60 s: 0, 12, 24, 36 and
// 48 s), so they never go out as one burst, and each keeps its phase: a
// read that came late, or an outage of the server, does not move the
// following reads onto the others'.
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
    // The element due first (the earliest due time; ties by position).
    size_t NextElement() const;
    Clock::time_point NextDue() const { return due[NextElement()]; }
    Clock::time_point DueOf(size_t element) const { return due[element]; }

    // The element was read at now: its next time is the first point of its
    // grid after now.
    void Done(size_t element, Clock::time_point now);

private:
    std::vector<Clock::duration> intervals;
    std::vector<Clock::time_point> due;
};
