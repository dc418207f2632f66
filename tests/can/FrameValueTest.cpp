#include "can/FrameValue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An answer of 0x180 to 0x680 in the extended or the short form, cut to
// length; the bytes beyond it hold what a careless reader would take.
CanFrame Cut(bool extended, int length)
{
    CanFrame f;
    f.Clear();
    std::memset(f.data, 0xEE, sizeof f.data);
    const uint8_t extendedBytes[8] = {0xD2, 0x00, 0xFA, 0x01, 0x0C, 0x00, 0x32, 0x77};
    const uint8_t shortBytes[8] = {0xD2, 0x00, 0x0C, 0x00, 0x32, 0x55, 0x66, 0x77};
    f.canId = 0x180;
    f.length = length;
    std::memcpy(f.data, extended ? extendedBytes : shortBytes, static_cast<size_t>(length));
    return f;
}

TEST(FrameValue, TheFormSaysHowLongTheFrameMustBeForItsValue)
{
    const struct {
        bool extended;
        int length;
        ValueCarriage carriage;
        bool hasIndex;
        uint16_t index;
        const char* fault;
    } cases[] = {
        {true, 7, ValueCarriage::whole, true, 0x010C, ""},
        {true, 6, ValueCarriage::truncated, true, 0x010C, "6 bytes, the extended form needs 7"},
        {true, 5, ValueCarriage::truncated, true, 0x010C, "5 bytes, the extended form needs 7"},
        {true, 4, ValueCarriage::truncated, false, 0, "4 bytes, the extended form needs 7"},
        {true, 3, ValueCarriage::truncated, false, 0, "3 bytes, the extended form needs 7"},
        {true, 8, ValueCarriage::noElement, false, 0, "8 bytes, an element frame has at most 7"},
        {false, 7, ValueCarriage::whole, true, 0x0C, ""},
        {false, 6, ValueCarriage::whole, true, 0x0C, ""},
        {false, 5, ValueCarriage::whole, true, 0x0C, ""},
        {false, 4, ValueCarriage::truncated, true, 0x0C, "4 bytes, the short form needs 5"},
        {false, 3, ValueCarriage::truncated, true, 0x0C, "3 bytes, the short form needs 5"},
        {false, 2, ValueCarriage::noElement, false, 0, "2 bytes, an element frame has at least 3"},
        {false, 1, ValueCarriage::noElement, false, 0, "1 byte, an element frame has at least 3"},
        {false, 0, ValueCarriage::noElement, false, 0, "0 bytes, an element frame has at least 3"},
        {false, 8, ValueCarriage::noElement, false, 0, "8 bytes, an element frame has at most 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extended ? "extended " : "short ") + std::to_string(c.length));
        const CanFrame frame = Cut(c.extended, c.length);
        const FrameValue found = ReadFrameValue(frame);
        EXPECT_EQ(found.carriage, c.carriage);
        EXPECT_EQ(found.Whole(), c.carriage == ValueCarriage::whole);
        EXPECT_EQ(found.hasIndex, c.hasIndex);
        EXPECT_EQ(found.length, c.length);
        if (c.hasIndex) {
            EXPECT_EQ(found.index, c.index);
        }
        if (c.carriage != ValueCarriage::noElement) {
            EXPECT_EQ(found.extendedForm, c.extended);
        }
        if (found.Whole()) {
            EXPECT_EQ(found.value, 0x0032);
        }
        EXPECT_EQ(FrameValueFault(found), c.fault);
        // The frame's own accessors go by the same rule.
        EXPECT_EQ(frame.ElementIndex(), c.hasIndex ? c.index : -1);
        EXPECT_EQ(frame.Value(), found.Whole() ? 0x0032 : -1);
        EXPECT_EQ(frame.HasValue(), found.Whole());
    }
}

TEST(FrameValue, ACutAnswerConfirmsNoWrite)
{
    CanFrame readBack = Cut(true, 7);
    readBack.canId = 0x680;
    readBack.data[0] = 0x31;
    readBack.data[1] = 0x00;
    EXPECT_TRUE(Cut(true, 7).ConfirmsValue(readBack));
    for (int length : {5, 6})
        EXPECT_FALSE(Cut(true, length).ConfirmsValue(readBack)) << length;
}

}  // namespace
