#pragma once
// A point on the monotonic clock by which a wait must end. Budgets are
// deadlines, not counts of sleeps: a thread that is late to look does not
// stretch them, and an answer that came within the budget is still seen.
#include <chrono>
#include <climits>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    static Deadline In(int milliseconds) { return Deadline(Clock::now() + std::chrono::milliseconds(milliseconds)); }
    static Deadline At(Clock::time_point when) { return Deadline(when); }
    static Deadline Never() { return Deadline(Clock::time_point::max()); }

    bool IsNever() const { return at == Clock::time_point::max(); }
    bool Passed() const { return !IsNever() && Clock::now() >= at; }
    // Milliseconds left, rounded up so that a wait never ends early; 0 once
    // passed; -1 (no limit, as poll() takes it) for Never.
    int RemainingMs() const
    {
        if (IsNever())
            return -1;
        auto left = at - Clock::now();
        if (left <= Clock::duration::zero())
            return 0;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) -
                                                                        Clock::duration(1))
                      .count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
    Clock::time_point When() const { return at; }

private:
    explicit Deadline(Clock::time_point when) : at(when) {}
    Clock::time_point at;
};
