#pragma once
// The last value of every element the bus carried, by controller and
// element, without a request of its own: the answers the controllers give
// (to this program's reads, to a display's, to any other reader's) and the
// writes others send them. A listener to the bus (BusTap).
//
// Which frames count, and to whom the value belongs:
//
//   180#D200FA000C0045   answer of 0x180 to 0x680: (0x180, 0x000c) = 0x0045
//   301#3000FA01120154   write of 0x301 to 0x180: (0x180, 0x0112) = 0x0154,
//                        kept as a write: what 0x180 was told, not what it holds
//   301#3100FA000C0000   a read: no value, not taken
//   180#D200FA000C       an answer cut before its value: not taken
//
// Only frames that carry a whole value (ReadFrameValue) with an 11-bit
// identifier count; any other type of telegram is not taken.
//
// The table holds at most `capacity` entries; a new element beyond that
// drops the one heard longest ago (every update makes an entry the newest).
// Its memory grows with the elements heard, up to that bound, and never with
// the traffic. The controllers heard are listed too (at most the 2048 ids
// of a bus), with the count of their values held.
//
// Any thread may hear and read: the receive thread hears, readers copy out
// under the same lock, held only for the copy.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "can/BusTap.h"
#include "can/CanFrame.h"
#include "platform/Mutex.h"

enum class HeardKind : uint8_t {
    answer,  // a controller said it holds the value
    write,   // a controller was told the value; nothing confirmed it
};

class ValueCache final : public BusTap {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr size_t defaultCapacity = 16384;

    struct Value {
        uint16_t controller = 0;
        uint16_t index = 0;
        uint16_t value = 0;
        HeardKind kind = HeardKind::answer;
        Clock::time_point heard;  // for the age
        WallTime wallTime;        // for a reader who shows when
    };

    struct Found {
        Value value;
        Clock::duration age{};
    };

    struct Controller {
        uint16_t id = 0;
        size_t values = 0;  // held now; 0 once the bound dropped them all
        Clock::time_point lastHeard;
        WallTime lastHeardWall;
    };

    // capacity: at least 1.
    explicit ValueCache(size_t capacity = defaultCapacity);

    // The frame's value, heard at that moment; false when the frame carries
    // none that counts.
    bool Hear(const CanFrame& frame, Clock::time_point when, WallTime wallTime);
    // As a tap of the bus: heard at the steady clock's now.
    void FrameSeen(const CanFrame& frame, bool sent, WallTime when) override;

    // Every value held, the one heard longest ago first.
    std::vector<Value> Snapshot() const;
    // The value of the element, with its age at now; none when not held.
    std::optional<Found> Lookup(uint16_t controller, uint16_t index, Clock::time_point now = Clock::now()) const;
    // The controllers heard, by id.
    std::vector<Controller> Controllers() const;
    size_t Size() const;
    size_t Capacity() const { return capacity; }

private:
    static constexpr uint32_t none = UINT32_MAX;
    // An entry of the table, in a list from the newest to the oldest.
    struct Slot {
        Value value;
        uint32_t newer = none;
        uint32_t older = none;
    };
    static uint32_t KeyOf(uint16_t controller, uint16_t index) { return uint32_t{controller} << 16 | index; }

    void Unlink(uint32_t slot) REQUIRES(lock);
    void LinkNewest(uint32_t slot) REQUIRES(lock);
    // A slot for a new element: a fresh one below the bound, else the
    // oldest's, given up.
    uint32_t FreeSlot() REQUIRES(lock);

    const size_t capacity;
    mutable Mutex lock;
    // Grows to capacity, then slots are reused.
    std::vector<Slot> slots GUARDED_BY(lock);
    std::unordered_map<uint32_t, uint32_t> slotOf GUARDED_BY(lock);
    uint32_t newest GUARDED_BY(lock) = none;
    uint32_t oldest GUARDED_BY(lock) = none;
    std::unordered_map<uint16_t, Controller> controllers GUARDED_BY(lock);
};
