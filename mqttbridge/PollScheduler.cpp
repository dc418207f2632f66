#include "mqttbridge/PollScheduler.h"

#include <map>

PollScheduler::PollScheduler(const std::vector<int>& intervalsSeconds, Clock::time_point start)
    : sweepNext(intervalsSeconds.size())
{
    std::map<int, size_t> countOf;
    for (int seconds : intervalsSeconds)
        ++countOf[seconds];
    std::map<int, size_t> placed;
    for (int seconds : intervalsSeconds) {
        const Clock::duration interval = std::chrono::seconds(seconds);
        intervals.push_back(interval);
        const size_t position = placed[seconds]++;
        due.push_back(start + interval * static_cast<long>(position) / static_cast<long>(countOf[seconds]));
    }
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

void PollScheduler::Sweep()
{
    sweepNext = 0;
}

void PollScheduler::Done(size_t element, Clock::time_point now)
{
    if (element == sweepNext)
        ++sweepNext;
    const Clock::duration interval = intervals[element];
    Clock::time_point next = due[element];
    if (next <= now)
        next += interval * ((now - next) / interval + 1);
    due[element] = next;
}
