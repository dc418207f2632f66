#pragma once
// The reading side of the bridge: the elements it reads, when, and what a
// read gave. It knows nothing of entities: an entity names the reads it is
// built from, and the same element is read once whichever entities use it
// (at the shortest of their intervals).
//
//   ElementReads reads;
//   const size_t outside = reads.Add({0x180, 0x000c, -1, 60});
//   reads.StartSchedule(Clock::now());
//   ReadValues values = ElementReads::Read(reads[outside], request);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mqttbridge/PollScheduler.h"
#include "telegramclient/GatewayClient.h"

struct ElementRead {
    uint16_t controller = 0;
    uint16_t index = 0;
    // The carry part of a counter pair (its MWh), read on both sides of
    // index so that a roll-over between the two never tears the pair; -1
    // for a single element.
    int carryIndex = -1;
    int intervalSeconds = 0;
};

// What one read gave: answered, or why not.
struct ReadValues {
    RequestResult result = RequestResult::answered;
    uint16_t value = 0;  // of index
    uint16_t carry = 0;  // of carryIndex, read after value
    // The how-many-th answer of its read this is (see ElementReads::Took),
    // so that an entity of several reads tells a new answer from the last.
    unsigned long sequence = 0;
};

class ElementReads {
public:
    using Clock = std::chrono::steady_clock;
    // A request to the telegram server as the worker makes it.
    using Request = std::function<RequestResult(uint16_t controller, uint16_t index, uint16_t& value)>;

    // The read's position; the same element (and carry) added again is the
    // same read, at the shorter interval. Only before StartSchedule.
    size_t Add(const ElementRead& read);
    size_t Size() const { return reads.size(); }
    const ElementRead& operator[](size_t position) const { return reads[position]; }

    // Spreads the reads over their intervals from start on.
    void StartSchedule(Clock::time_point start);
    PollScheduler& Schedule() { return *scheduler; }

    // Reads the element (a pair: carry, value, carry, and value once more
    // when the carry moved in between). Stops at the first request that is
    // not answered.
    static ReadValues Read(const ElementRead& read, const Request& request);

    // The read gave values at the time: an answer is kept as its last one,
    // numbered.
    void Took(size_t position, const ReadValues& values, Clock::time_point at = Clock::now());
    // Whether a value heard on the bus at the time is worth taking as the
    // read's answer: it differs from the last answer (or there was none),
    // or an interval has passed since the last answer was taken; never when
    // it is older than that answer.
    bool IsNews(size_t position, uint16_t value, Clock::time_point at) const;
    // The last answers of the given reads, in their order; false while one
    // of them has none yet.
    bool LastAnswers(const std::vector<size_t>& positions, std::vector<ReadValues>& values) const;

private:
    struct Last {
        bool answered = false;
        ReadValues values;
        unsigned long answers = 0;
        Clock::time_point at{};
    };
    std::vector<ElementRead> reads;
    std::vector<Last> last;
    std::unique_ptr<PollScheduler> scheduler;
};
