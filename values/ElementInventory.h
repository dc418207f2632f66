#pragma once
// What the controllers on a bus told about their elements while a monitor
// listened: per sending controller, every element it sent a value of (in a
// write or an answer: a read asks and carries none), how often, and the
// value it sent last. The last values make a scan table of the bus.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "values/FrameDescription.h"

struct InventoryEntry {
    uint16_t controller;  // the sender
    uint16_t index;
    uint64_t count;
    uint16_t lastValue;
};

class ElementInventory {
public:
    // Counts a telegram that is a write or an answer; false for anything
    // else (nothing counted).
    bool Add(const FrameDescription& frame);
    // Sorted by controller, then index.
    std::vector<InventoryEntry> Entries() const;
    size_t ControllerCount() const;
    size_t ElementCount() const { return seen.size(); }

private:
    struct Seen {
        uint64_t count = 0;
        uint16_t lastValue = 0;
    };
    std::map<std::pair<uint16_t, uint16_t>, Seen> seen;
};
