#include "mqttbridge/CommandQueue.h"

#include <utility>

CommandQueue::CommandQueue(size_t elements)
    : setPending(elements, false)
    , setPayload(elements)
    , getPending(elements, false)
{}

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
