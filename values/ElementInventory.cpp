#include "values/ElementInventory.h"

bool ElementInventory::Add(const FrameDescription& frame)
{
    if (!frame.telegram || (frame.type != tt_write && frame.type != tt_answer))
        return false;
    Seen& entry = seen[{frame.sender, frame.index}];
    ++entry.count;
    entry.lastValue = frame.value;
    return true;
}

std::vector<InventoryEntry> ElementInventory::Entries() const
{
    std::vector<InventoryEntry> entries;
    entries.reserve(seen.size());
    for (const auto& element : seen)
        entries.push_back({element.first.first, element.first.second, element.second.count, element.second.lastValue});
    return entries;
}

size_t ElementInventory::ControllerCount() const
{
    size_t controllers = 0;
    bool any = false;
    uint16_t previous = 0;
    for (const auto& element : seen) {
        if (!any || element.first.first != previous)
            ++controllers;
        any = true;
        previous = element.first.first;
    }
    return controllers;
}
