#include "mqttbridge/CommandQueue.h"

#include <utility>

CommandQueue::CommandQueue(size_t elements)
    : held(elements)
    , setPending(elements, false)
    , setPayload(elements)
    , getPending(elements, false)
{}

bool CommandQueue::PendingSet(size_t element, std::string& payload) const
{
    if (element >= setPending.size() || !setPending[element])
        return false;
    payload = setPayload[element];
    return true;
}

void CommandQueue::Hold(size_t element, std::string payload, Clock::time_point due)
{
    if (element >= held.size())
        return;
    Held& set = held[element];
    if (!set.held)
        ++heldCount;
    set.held = true;
    set.due = due;
    set.payload = std::move(payload);
}

bool CommandQueue::HeldSet(size_t element, std::string& payload) const
{
    if (element >= held.size() || !held[element].held)
        return false;
    payload = held[element].payload;
    return true;
}

void CommandQueue::DropHeld(size_t element)
{
    if (element >= held.size() || !held[element].held)
        return;
    held[element].held = false;
    held[element].payload.clear();
    --heldCount;
}

bool CommandQueue::NextHeld(Clock::time_point& due) const
{
    if (heldCount == 0)
        return false;
    bool any = false;
    for (const Held& set : held) {
        if (set.held && (!any || set.due < due)) {
            any = true;
            due = set.due;
        }
    }
    return any;
}

bool CommandQueue::TakeHeld(Command& command, Clock::time_point now)
{
    if (heldCount == 0)
        return false;
    size_t first = held.size();
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].held && (first == held.size() || held[i].due < held[first].due))
            first = i;
    }
    if (first == held.size() || held[first].due > now)
        return false;
    command.kind = Command::set;
    command.element = first;
    command.payload = std::move(held[first].payload);
    DropHeld(first);
    return true;
}

void CommandQueue::AddSet(size_t element, std::string payload)
{
    if (element >= setPending.size())
        return;
    setPayload[element] = std::move(payload);
    if (!setPending[element]) {
        setPending[element] = true;
        setOrder.push_back(element);
    }
}

void CommandQueue::AddGet(size_t element)
{
    if (element >= getPending.size() || getPending[element])
        return;
    getPending[element] = true;
    getOrder.push_back(element);
}

bool CommandQueue::Take(Command& command)
{
    if (!setOrder.empty()) {
        const size_t element = setOrder.front();
        setOrder.pop_front();
        setPending[element] = false;
        command.kind = Command::set;
        command.element = element;
        command.payload = std::move(setPayload[element]);
        setPayload[element].clear();
        return true;
    }
    if (!getOrder.empty()) {
        const size_t element = getOrder.front();
        getOrder.pop_front();
        getPending[element] = false;
        command.kind = Command::get;
        command.element = element;
        command.payload.clear();
        return true;
    }
    return false;
}
