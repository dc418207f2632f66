/*
 * Keeps the retry schedule of a lost link as a due time and a pause that doubles. Lose starts
 * both, Attempted moves them on according to the outcome, and Pursue does one bounded wait or one
 * attempt per call. The schedule fields have no lock; only the lost flag is atomic.
 */
#include "platform/LinkSupervisor.h"

#include <algorithm>
#include <climits>
#include <utility>

LinkSupervisor::LinkSupervisor(Report toldLost, Report toldRestored, ClockReader clock)
    : reportLost(std::move(toldLost))
    , reportRestored(std::move(toldRestored))
    , now(std::move(clock))
{}

void LinkSupervisor::Reset()
{
    pause = firstPause;
    lost = false;
}

void LinkSupervisor::Lose()
{
    pause = firstPause;
    nextAttempt = now() + pause;
    // exchange gives the old value, so a repeated loss stops here, after the due time has already
    // been pushed back.
    if (lost.exchange(true))
        return;
    if (reportLost)
        reportLost();
}

bool LinkSupervisor::AttemptDue() const
{
    return now() >= nextAttempt;
}

int LinkSupervisor::MsUntilAttempt() const
{
    const Clock::duration left = nextAttempt - now();
    if (left <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a wait for the attempt never ends before it is due.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(left + std::chrono::milliseconds(1) - Clock::duration(1))
            .count();
    // With 1.2 ms left this gives 2, with exactly 1 ms it gives 1.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void LinkSupervisor::Attempted(Attempt outcome)
{
    switch (outcome) {
        case Attempt::restored:
            pause = firstPause;
            lost = false;
            if (reportRestored)
                reportRestored();
            return;
        case Attempt::failed:
            pause = std::min<Clock::duration>(pause * 2, longestPause);
            // The clock is read after the attempt, so a slow attempt does not eat into the pause.
            nextAttempt = now() + pause;
            return;
        case Attempt::dropped:
            nextAttempt = now() + pause;
            return;
        case Attempt::abandoned:
            return;
    }
}

LinkSupervisor::Step LinkSupervisor::Pursue(const WakeEvent* wake, int limitMs, const std::function<Attempt()>& attempt)
{
    if (!AttemptDue()) {
        // Nothing else to do meanwhile: wait for the attempt, or a stop.
        const int waitMs = std::min(MsUntilAttempt(), std::max(limitMs, 0));
        return WaitForDescriptor(-1, 0, wake, waitMs) == WaitResult::woken ? Step::woken : Step::waited;
    }
    Attempted(attempt());
    return Step::attempted;
}
