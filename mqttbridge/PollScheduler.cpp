#include "mqttbridge/PollScheduler.h"

#include <algorithm>
#include <map>

PollScheduler::PollScheduler(const std::vector<int>& intervalsSeconds, Clock::time_point start)
    : sweepNext(intervalsSeconds.size())
    , heardInSweep(intervalsSeconds.size(), false)
{
    std::map<int, size_t> countOf;
    for (int seconds : intervalsSeconds)
        ++countOf[seconds];
    std::map<int, size_t> placed;
    for (int seconds : intervalsSeconds) {
        const Clock::duration interval = std::chrono::seconds(seconds);
        intervals.push_back(interval);
        const size_t position = placed[seconds]++;
        offsets.push_back(interval * static_cast<long>(position) / static_cast<long>(countOf[seconds]));
    }
    for (const Clock::duration& offset : offsets)
        due.push_back(start + offset);
}

size_t PollScheduler::NextElement() const
{
    if (Sweeping())
        return sweepNext;
    size_t first = 0;
    for (size_t i = 1; i < due.size(); ++i) {
        if (due[i] < due[first])
            first = i;
    }
    return first;
}

PollScheduler::Clock::time_point PollScheduler::NextDue() const
{
    if (Sweeping())
        return Clock::time_point::min();
    return due[NextElement()];
}

void PollScheduler::Sweep(Clock::time_point now)
{
    for (size_t i = 0; i < due.size(); ++i)
        due[i] = now + offsets[i];
    sweepNext = 0;
    heardInSweep.assign(due.size(), false);
}

void PollScheduler::PassHeard()
{
    while (sweepNext < due.size() && heardInSweep[sweepNext])
        ++sweepNext;
}

void PollScheduler::Heard(size_t element, Clock::time_point at)
{
    due[element] = std::max(due[element], at + intervals[element]);
    if (Sweeping() && element >= sweepNext) {
        heardInSweep[element] = true;
        PassHeard();
    }
}

void PollScheduler::Done(size_t element, Clock::time_point startedAt, Clock::time_point endedAt)
{
    const Clock::duration interval = intervals[element];
    const Clock::time_point earliest = endedAt + interval;
    Clock::time_point next = due[element] + interval;
    if (element == sweepNext) {
        // The sweep's read, ahead of its slot or behind it: the grid laid
        // at the sweep's start, unless that comes too soon after this read.
        ++sweepNext;
        PassHeard();
        next = std::max(next, earliest);
    } else if (startedAt - due[element] <= interval / 20) {
        next = std::max(next, earliest);
    } else if (next < earliest) {
        next += interval * ((earliest - next + interval - Clock::duration(1)) / interval);
    }
    due[element] = next;
}
