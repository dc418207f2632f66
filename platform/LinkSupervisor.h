#pragma once
// The recovery of a lost link: a serial adapter's port, the connection to an
// adapter reached over TCP, a kernel CAN interface, the bridge's connection
// to the telegram server. All of them come back the same way:
//
//   the link is lost        -> its "lost" line, once per loss
//   1 s later               -> the first attempt to bring it back
//   2 s, 4 s, then 8 s      -> each further attempt, counted from the end
//   after every failed one     of the failed attempt before it
//   an attempt succeeds     -> its "restored" line
//
// The supervisor holds this schedule and tells the loss and the return
// through the two reports its user hands in (each user keeps its own
// lines). The user makes the attempts, as only it knows how (reopen a port,
// connect, ...), and waits for them on its own wake event or condition with
// the deadline NextAttempt gives, so that a stop ends a wait at once; it
// never sleeps. A user that polls (a driver's receive path, one call at a
// time) lets Pursue do one wait or one attempt per call.
//
// The schedule is the recovering thread's alone: Lose, Attempted, Pursue and
// Reset run on it (or while it does not run). IsLost may be read anywhere.
#include <atomic>
#include <chrono>
#include <functional>

#include "platform/WakeEvent.h"

class LinkSupervisor {
public:
    using Clock = std::chrono::steady_clock;
    using Report = std::function<void()>;
    // Where the supervisor reads the time: the steady clock in use, a
    // clock the test moves by hand in its tests.
    using ClockReader = std::function<Clock::time_point()>;

    // What an attempt to bring the link back came to.
    enum class Attempt {
        restored,   // the link is usable again: the return is told
        failed,     // not reached: the next pause is twice as long, at most the longest
        dropped,    // reached but gone again before it was usable: the same pause once more
        abandoned,  // broken off by a stop or a close: the schedule stays as it is
    };
    // What one call of Pursue did.
    enum class Step {
        waited,     // no attempt was due; the wait ran its time
        woken,      // no attempt was due; the wake event ended the wait (left set)
        attempted,  // an attempt was made (its outcome is recorded)
    };

    static constexpr std::chrono::milliseconds firstPause{1000};
    static constexpr std::chrono::milliseconds longestPause{8000};

    // lost and restored tell the loss and the return (either may be empty).
    LinkSupervisor(Report lost, Report restored, ClockReader now = Clock::now);
    LinkSupervisor(const LinkSupervisor&) = delete;
    LinkSupervisor& operator=(const LinkSupervisor&) = delete;

    // The link is up without a word: the owner (re)opened it.
    void Reset();
    // The link was lost now: the first attempt is due firstPause from now.
    // The loss is told when the link was up; a loss noticed again while it
    // is lost starts the pauses afresh without a second line.
    void Lose();
    bool IsLost() const { return lost; }

    // When the next attempt is due (meaningful while lost).
    Clock::time_point NextAttempt() const { return nextAttempt; }
    bool AttemptDue() const;
    // Milliseconds until the next attempt, rounded up; 0 once it is due.
    int MsUntilAttempt() const;
    // Records the outcome of an attempt the user made; restored tells the return.
    void Attempted(Attempt outcome);

    // One step of a recovery that the user polls: with no attempt due, one
    // wait on wake (may be null) until it is due, at most limitMs; with one
    // due, the attempt, whose outcome is recorded.
    Step Pursue(const WakeEvent* wake, int limitMs, const std::function<Attempt()>& attempt);

private:
    const Report reportLost;
    const Report reportRestored;
    const ClockReader now;
    std::atomic<bool> lost{false};
    // The recovering thread's alone.
    Clock::duration pause = firstPause;
    Clock::time_point nextAttempt{};
};
