#include "mqttbridge/WriteIntervals.h"

WriteIntervals::WriteIntervals(std::chrono::seconds writeInterval) : interval(writeInterval)
{}

bool WriteIntervals::HeldUntil(const std::vector<ElementWrite>& writes, Clock::time_point now,
                               Clock::time_point& due) const
{
    bool held = false;
    for (const ElementWrite& write : writes) {
        const auto written = writtenAt.find(Key(write));
        if (written == writtenAt.end() || now >= written->second + interval)
            continue;
        if (!held || written->second + interval > due)
            due = written->second + interval;
        held = true;
    }
    return held;
}

void WriteIntervals::Wrote(const ElementWrite& write, Clock::time_point at)
{
    writtenAt[Key(write)] = at;
}
