#include "mqttbridge/ElementReads.h"

#include <algorithm>

size_t ElementReads::Add(const ElementRead& read)
{
    for (size_t i = 0; i < reads.size(); ++i) {
        ElementRead& known = reads[i];
        if (known.controller == read.controller && known.index == read.index && known.carryIndex == read.carryIndex) {
            known.intervalSeconds = std::min(known.intervalSeconds, read.intervalSeconds);
            return i;
        }
    }
    reads.push_back(read);
    last.emplace_back();
    return reads.size() - 1;
}

void ElementReads::Took(size_t position, const ReadValues& values, Clock::time_point at)
{
    if (position >= last.size() || values.result != RequestResult::answered)
        return;
    Last& kept = last[position];
    kept.answered = true;
    kept.values = values;
    kept.values.sequence = ++kept.answers;
    kept.at = at;
}

bool ElementReads::IsNews(size_t position, uint16_t value, Clock::time_point at) const
{
    if (position >= last.size())
        return false;
    const Last& known = last[position];
    if (!known.answered)
        return true;
    // Heard while the bridge's own read was under way: older than its answer.
    if (at < known.at)
        return false;
    return known.values.value != value || at - known.at >= std::chrono::seconds(reads[position].intervalSeconds);
}

bool ElementReads::LastAnswers(const std::vector<size_t>& positions, std::vector<ReadValues>& values) const
{
    values.clear();
    for (size_t position : positions) {
        if (position >= last.size() || !last[position].answered)
            return false;
        values.push_back(last[position].values);
    }
    return true;
}

void ElementReads::StartSchedule(Clock::time_point start)
{
    std::vector<int> intervals;
    for (const ElementRead& read : reads)
        intervals.push_back(read.intervalSeconds);
    scheduler = std::make_unique<PollScheduler>(intervals, start);
}

ReadValues ElementReads::Read(const ElementRead& read, const Request& request)
{
    ReadValues values;
    if (read.carryIndex < 0) {
        values.result = request(read.controller, read.index, values.value);
        return values;
    }
    // The lower part rolls over into the carry between two reads now and
    // then; reading the carry on both sides of it tells when.
    const uint16_t carryIndex = static_cast<uint16_t>(read.carryIndex);
    uint16_t carryBefore = 0;
    if ((values.result = request(read.controller, carryIndex, carryBefore)) != RequestResult::answered ||
        (values.result = request(read.controller, read.index, values.value)) != RequestResult::answered ||
        (values.result = request(read.controller, carryIndex, values.carry)) != RequestResult::answered)
        return values;
    if (values.carry != carryBefore)
        values.result = request(read.controller, read.index, values.value);
    return values;
}
