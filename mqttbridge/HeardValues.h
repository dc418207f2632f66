#pragma once
// Values heard on the bus: where a display or another client reads an
// element the bridge reads too, the controller's answer goes over the bus
// all the same, and the bridge takes it as its own read of that moment.
//
// HeardAnswers tells which frames are such answers: an answer (type 2)
// from the controller of a configured element, carrying a whole value (the
// frame-value length rule of can/FrameValue.h), to any receiver but the
// bridge's own id: the answers to the bridge's own reads come to it through
// the telegram server already. Only single elements are heard: a counter
// pair is whole only as the bridge's own reads of both parts make it.
//
// HeardSlots hands the heard values from the monitor connection's thread
// to the worker: one slot per read, the last value heard wins, so that a
// flood of frames never holds more than one value per element.
//
//   HeardAnswers answers(reads, pc_can_id);
//   HeardValue heard;
//   if (answers.Match(frame, Clock::now(), heard)) slots.Keep(heard);
//   ... the worker: slots.Take(values);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "can/CanFrame.h"
#include "mqttbridge/ElementReads.h"

struct HeardValue {
    size_t read = 0;  // the read's position in the ElementReads
    uint16_t value = 0;
    std::chrono::steady_clock::time_point at{};
};

class HeardAnswers {
public:
    using Clock = std::chrono::steady_clock;

    // Hears nothing.
    HeardAnswers() = default;
    // The single-element reads of reads; ownId: the sender id of the
    // bridge's own requests.
    HeardAnswers(const ElementReads& reads, uint16_t ownId);

    // True when the frame, seen at the time, is the answer of a read.
    // Plain lookup: any thread may call it once it is made.
    bool Match(const CanFrame& frame, Clock::time_point at, HeardValue& heard) const;

private:
    std::map<std::pair<uint16_t, uint16_t>, size_t> readOf;  // (controller, index) to the read
    uint16_t ownId = 0;
};

class HeardSlots {
public:
    explicit HeardSlots(size_t reads = 0);

    // Keeps the value in its read's slot, over one kept before. False when
    // the slot held one already (whoever takes them knew of it).
    bool Keep(const HeardValue& heard);
    bool Empty() const { return order.empty(); }
    // The values kept, in the order their slots were first filled; the
    // slots are empty after.
    void Take(std::vector<HeardValue>& values);

private:
    std::vector<HeardValue> slots;
    std::vector<bool> filled;
    std::vector<size_t> order;  // of the filled slots
};
