// Which frames of the bus are answers the bridge takes for its reads, and
// the slots that hand them to the worker.
#include "mqttbridge/HeardValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

CanFrame Frame(uint32_t canId, std::vector<uint8_t> data)
{
    CanFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.canId = canId;
    frame.length = static_cast<int32_t>(data.size());
    std::memcpy(frame.data, data.data(), data.size());
    return frame;
}

}  // namespace

TEST(BridgeHeardAnswers, OnlyWholeAnswersOfConfiguredSingleElementsToAnotherReaderAreTaken)
{
    ElementReads reads;
    const size_t outside = reads.Add({0x180, 0x000c, -1, 60});
    const size_t mode = reads.Add({0x180, 0x0011, -1, 60});
    reads.Add({0x180, 0x0930, 0x0931, 60});  // a counter pair: only read whole
    const HeardAnswers answers(reads, 0x680);

    struct Case {
        const char* what;
        CanFrame frame;
        bool taken;
        size_t read;
        uint16_t value;
    };
    const Case cases[] = {
        {"extended form to a display", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), true, outside, 0x32},
        {"short form", Frame(0x180, {0x62, 0x01, 0x11, 0x01, 0x2C}), true, mode, 0x12C},
        {"to a receiver above 0x7F", Frame(0x180, {0xA2, 0x79, 0xFA, 0x00, 0x0C, 0xFF, 0xF6}), true, outside, 0xFFF6},
        {"to the bridge's own id", Frame(0x180, {0xD2, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, 0, 0},
        {"a read, not an answer", Frame(0x301, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}), false, 0, 0},
        {"a write", Frame(0x301, {0x30, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, 0, 0},
        {"another controller", Frame(0x181, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, 0, 0},
        {"an element not configured", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0D, 0x00, 0x32}), false, 0, 0},
        {"a counter pair's part", Frame(0x180, {0x62, 0x01, 0xFA, 0x09, 0x30, 0x00, 0x32}), false, 0, 0},
        {"cut after the index", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C}), false, 0, 0},
        {"cut inside the value", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00}), false, 0, 0},
        {"short form cut", Frame(0x180, {0x62, 0x01, 0x11, 0x01}), false, 0, 0},
        {"8 bytes", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32, 0x00}), false, 0, 0},
        {"one byte", Frame(0x180, {0x62}), false, 0, 0},
        {"a 29-bit identifier", Frame(id_extended | 0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, 0, 0},
        {"a remote frame", Frame(id_remote | 0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), false, 0, 0},
    };
    const Clock::time_point at = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeardValue heard;
        ASSERT_EQ(answers.Match(c.frame, at, heard), c.taken);
        if (!c.taken)
            continue;
        EXPECT_EQ(heard.read, c.read);
        EXPECT_EQ(heard.value, c.value);
        EXPECT_EQ(heard.at, at);
    }
    // Made without reads, it hears nothing.
    HeardValue heard;
    EXPECT_FALSE(HeardAnswers().Match(cases[0].frame, at, heard));
}

TEST(BridgeHeardSlots, EachReadHoldsItsLastValueAndTheyComeInTheOrderFirstHeard)
{
    HeardSlots slots(3);
    EXPECT_TRUE(slots.Empty());
    const Clock::time_point at = Clock::now();
    EXPECT_TRUE(slots.Keep({2, 10, at}));
    EXPECT_TRUE(slots.Keep({0, 20, at}));
    // A flood for one read: the slot only changes.
    for (uint16_t value = 0; value < 1000; ++value)
        EXPECT_FALSE(slots.Keep({2, value, at + std::chrono::milliseconds(value)}));
    EXPECT_FALSE(slots.Keep({3, 1, at}));  // no such read
    EXPECT_FALSE(slots.Empty());
    std::vector<HeardValue> taken;
    slots.Take(taken);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].read, 2u);
    EXPECT_EQ(taken[0].value, 999);
    EXPECT_EQ(taken[0].at, at + std::chrono::milliseconds(999));
    EXPECT_EQ(taken[1].read, 0u);
    EXPECT_EQ(taken[1].value, 20);
    EXPECT_TRUE(slots.Empty());
    // Emptied: the next value is news to the taker again.
    EXPECT_TRUE(slots.Keep({2, 5, at}));
    slots.Take(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].value, 5);
}
