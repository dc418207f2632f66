#include "canserver/ValueCache.h"

#include <algorithm>

#include "can/FrameValue.h"

ValueCache::ValueCache(size_t capacityWanted) : capacity(std::max<size_t>(capacityWanted, 1))
{}

bool ValueCache::Hear(const CanFrame& frame, Clock::time_point when, WallTime wallTime)
{
    if ((frame.canId & (id_extended | id_remote)) != 0)
        return false;
    const uint8_t type = frame.data[0] & 0x0F;
    if (type != tt_answer && type != tt_write)
        return false;
    const FrameValue found = ReadFrameValue(frame);
    if (!found.Whole())
        return false;
    // An answer is the sender's own value; a write is what its receiver
    // was told to hold.
    const bool answer = type == tt_answer;
    const uint16_t controller =
        answer ? static_cast<uint16_t>(frame.canId & 0x7FF) : static_cast<uint16_t>(frame.ReceiverId());
    const Value heard{controller, found.index, found.value, answer ? HeardKind::answer : HeardKind::write,
                      when,       wallTime};

    MutexLock guard(lock);
    const uint32_t key = KeyOf(controller, found.index);
    auto known = slotOf.find(key);
    uint32_t slot;
    if (known != slotOf.end()) {
        slot = known->second;
        Unlink(slot);
    } else {
        slot = FreeSlot();
        slotOf.emplace(key, slot);
        ++controllers[controller].values;
    }
    slots[slot].value = heard;
    LinkNewest(slot);
    Controller& entry = controllers[controller];
    entry.id = controller;
    entry.lastHeard = when;
    entry.lastHeardWall = wallTime;
    return true;
}

void ValueCache::FrameSeen(const CanFrame& frame, bool /*sent*/, WallTime when)
{
    Hear(frame, Clock::now(), when);
}

uint32_t ValueCache::FreeSlot()
{
    if (slots.size() < capacity) {
        slots.emplace_back();
        return static_cast<uint32_t>(slots.size() - 1);
    }
    const uint32_t slot = oldest;
    const Value& given = slots[slot].value;
    Unlink(slot);
    slotOf.erase(KeyOf(given.controller, given.index));
    --controllers[given.controller].values;
    return slot;
}

void ValueCache::Unlink(uint32_t slot)
{
    Slot& s = slots[slot];
    if (s.newer != none)
        slots[s.newer].older = s.older;
    else
        newest = s.older;
    if (s.older != none)
        slots[s.older].newer = s.newer;
    else
        oldest = s.newer;
    s.newer = s.older = none;
}

void ValueCache::LinkNewest(uint32_t slot)
{
    Slot& s = slots[slot];
    s.newer = none;
    s.older = newest;
    if (newest != none)
        slots[newest].newer = slot;
    newest = slot;
    if (oldest == none)
        oldest = slot;
}

std::vector<ValueCache::Value> ValueCache::Snapshot() const
{
    MutexLock guard(lock);
    std::vector<Value> values;
    values.reserve(slotOf.size());
    for (uint32_t slot = oldest; slot != none; slot = slots[slot].newer)
        values.push_back(slots[slot].value);
    return values;
}

std::optional<ValueCache::Found> ValueCache::Lookup(uint16_t controller, uint16_t index, Clock::time_point now) const
{
    MutexLock guard(lock);
    auto known = slotOf.find(KeyOf(controller, index));
    if (known == slotOf.end())
        return std::nullopt;
    const Value& value = slots[known->second].value;
    return Found{value, std::max(now - value.heard, Clock::duration::zero())};
}

std::vector<ValueCache::Controller> ValueCache::Controllers() const
{
    std::vector<Controller> heard;
    {
        MutexLock guard(lock);
        heard.reserve(controllers.size());
        for (const auto& entry : controllers)
            heard.push_back(entry.second);
    }
    std::sort(heard.begin(), heard.end(), [](const Controller& a, const Controller& b) { return a.id < b.id; });
    return heard;
}

size_t ValueCache::Size() const
{
    MutexLock guard(lock);
    return slotOf.size();
}
