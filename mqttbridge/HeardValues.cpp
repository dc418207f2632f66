#include "mqttbridge/HeardValues.h"

#include "can/FrameValue.h"

HeardAnswers::HeardAnswers(const ElementReads& reads, uint16_t bridgeId) : ownId(bridgeId)
{
    for (size_t i = 0; i < reads.Size(); ++i) {
        if (reads[i].carryIndex < 0)
            readOf.emplace(std::make_pair(reads[i].controller, reads[i].index), i);
    }
}

bool HeardAnswers::Match(const CanFrame& frame, Clock::time_point at, HeardValue& heard) const
{
    // Elster frames have 11-bit identifiers: the sender's id.
    if ((frame.canId & (id_extended | id_remote)) != 0 || frame.canId > 0x7FF || frame.length < 2 ||
        (frame.data[0] & 0x0F) != tt_answer || frame.ReceiverId() == ownId)
        return false;
    const FrameValue found = ReadFrameValue(frame);
    if (!found.Whole())
        return false;
    const auto read = readOf.find(std::make_pair(static_cast<uint16_t>(frame.canId), found.index));
    if (read == readOf.end())
        return false;
    heard.read = read->second;
    heard.value = found.value;
    heard.at = at;
    return true;
}

HeardSlots::HeardSlots(size_t reads) : slots(reads), filled(reads, false)
{
    order.reserve(reads);
}

bool HeardSlots::Keep(const HeardValue& heard)
{
    if (heard.read >= slots.size())
        return false;
    slots[heard.read] = heard;
    if (filled[heard.read])
        return false;
    filled[heard.read] = true;
    order.push_back(heard.read);
    return true;
}

void HeardSlots::Take(std::vector<HeardValue>& values)
{
    values.clear();
    for (size_t read : order) {
        values.push_back(slots[read]);
        filled[read] = false;
    }
    order.clear();
}
