/*
 * Pins down how CanFrame packs a receiver, an element index and a 16-bit value into its data
 * bytes, and how answers are paired with requests. Frames come from literal bytes or from
 * BuildRequest and SetValue, and the accessors' results are compared with fixed numbers. Absent
 * fields read as -1, and setters return false on failure, sometimes after writing part of the
 * frame.
 */
#include "can/CanFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Clearing first keeps the bytes beyond the list at 0. The list must fit the data array, as the
// loop has no bound.
CanFrame Frame(uint32_t canId, int length, std::initializer_list<uint8_t> bytes)
{
    CanFrame f;
    f.Clear();
    f.canId = canId;
    f.length = length;
    int i = 0;
    for (uint8_t b : bytes)
        f.data[i++] = b;
    return f;
}

std::vector<uint8_t> Data(const CanFrame& f, int n)
{
    return std::vector<uint8_t>(f.data, f.data + n);
}

TEST(CanFrame, ClearedRecordIsAllZero)
{
    CanFrame f;
    // Filling with 0xEE first exposes any byte that Clear skips, padding included.
    std::memset(&f, 0xEE, sizeof f);
    f.Clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&f);
    for (size_t i = 0; i < sizeof f; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}

TEST(CanFrame, ReceiverIdBounds)
{
    // 0x7FF = 15 * 128 + 127, so 15 goes into the high nibble of byte 0 and 127 into byte 1; the
    // low nibble 2 set here must survive.
    CanFrame f = Frame(0x680, 7, {0x02});
    EXPECT_TRUE(f.SetReceiverId(0x7FF));
    EXPECT_EQ(f.data[0], 0xF2);
    EXPECT_EQ(f.data[1], 0x7F);
    EXPECT_EQ(f.ReceiverId(), 0x7FF);

    CanFrame before = f;
    EXPECT_FALSE(f.SetReceiverId(0x800));
    EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);

    f.length = 1;
    EXPECT_EQ(f.ReceiverId(), -1);
}

TEST(CanFrame, BuildRequest)
{
    CanFrame f;
    // 0x31 is 0x180 / 128 = 3 in the high nibble and 1 in the low one; 0xFA marks a two-byte index
    // behind it.
    EXPECT_TRUE(f.BuildRequest(0x680, 0x180, 0x000C));
    EXPECT_EQ(f.canId, 0x680u);
    EXPECT_EQ(f.length, 7);
    EXPECT_EQ(Data(f, 7), (std::vector<uint8_t>{0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}));

    // The marker index cannot be addressed, but the request is still complete.
    EXPECT_FALSE(f.BuildRequest(0x680, 0x180, 0x00FA));
    EXPECT_EQ(Data(f, 5), (std::vector<uint8_t>{0x31, 0x00, 0xFA, 0x00, 0xFA}));

    // An out-of-range receiver leaves the receiver bits but still writes the index.
    EXPECT_FALSE(f.BuildRequest(0x680, 0x900, 0x0102));
    EXPECT_EQ(Data(f, 7), (std::vector<uint8_t>{0x01, 0x00, 0xFA, 0x01, 0x02, 0x00, 0x00}));
}

TEST(CanFrame, ElementIndexAndValueByLength)
{
    // After the 0xFA marker the index takes bytes 3 and 4, so its value needs length 7; at length
    // 6 the lone byte 0x03 does not count. A short index sits in byte 2 and its value is complete
    // at length 5.
    struct Case {
        const char* what;
        CanFrame frame;
        int index;
        int value;
    } cases[] = {
        {"length 8", Frame(0x180, 8, {0x26, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45}), -1, -1},
        {"short length 3", Frame(0x180, 3, {0x26, 0x00, 0x2A}), 0x2A, -1},
        {"extended length 4", Frame(0x180, 4, {0x26, 0x00, 0xFA, 0x01}), -1, -1},
        {"extended length 5", Frame(0x180, 5, {0x26, 0x00, 0xFA, 0x01, 0x02}), 0x0102, -1},
        {"extended length 6", Frame(0x180, 6, {0x26, 0x00, 0xFA, 0x01, 0x02, 0x03}), 0x0102, -1},
        {"extended length 7", Frame(0x180, 7, {0x26, 0x00, 0xFA, 0x01, 0x02, 0x03, 0x04}), 0x0102, 0x0304},
        {"short length 5", Frame(0x180, 5, {0x26, 0x00, 0x0C, 0x12, 0x34}), 0x0C, 0x1234},
        {"short length 6", Frame(0x180, 6, {0x26, 0x00, 0x0C, 0x12, 0x34, 0x56}), 0x0C, 0x1234},
        {"length 2", Frame(0x180, 2, {0x26, 0x00}), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.frame.ElementIndex(), c.index);
        EXPECT_EQ(c.frame.Value(), c.value);
        EXPECT_EQ(c.frame.HasValue(), c.value != -1);
    }
}

TEST(CanFrame, SetValue)
{
    // A short index with length 6 is refused, and byte 3, where the value would start, stays 0.
    CanFrame f = Frame(0x180, 6, {0x26, 0x00, 0x0C});
    EXPECT_FALSE(f.SetValue(0x1234));
    EXPECT_EQ(f.data[3], 0);

    // Length 5 holds the extended index alone, so the frame grows to 7 to make room for the value.
    f = Frame(0x180, 5, {0x26, 0x00, 0xFA, 0x00, 0x0C});
    EXPECT_TRUE(f.SetValue(0xABCD));
    EXPECT_EQ(f.length, 7);
    EXPECT_EQ(f.data[5], 0xAB);
    EXPECT_EQ(f.data[6], 0xCD);

    f = Frame(0x180, 5, {0x26, 0x00, 0x0C});
    EXPECT_TRUE(f.SetValue(0x0102));
    EXPECT_EQ(f.length, 5);
    EXPECT_EQ(f.Value(), 0x0102);
}

TEST(CanFrame, AnswerMatching)
{
    CanFrame request;
    request.BuildRequest(0x680, 0x180, 0x000C);
    request.SetValue(0x0045);
    // Answer from 0x180 to 0x680 (0x680 = 13 * 128 + 0): byte 0 = 0xD2, byte 1 = 0x00.
    CanFrame answer = Frame(0x180, 7, {0xD2, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45});

    // Senders and receivers cross over: 0x31 0x00 in the request gives 3 * 128 = 0x180, the sender
    // of the answer.
    EXPECT_TRUE(request.AddressesMatch(answer));
    EXPECT_TRUE(answer.AddressesMatch(request));
    EXPECT_TRUE(answer.SameElement(request));
    EXPECT_TRUE(answer.ConfirmsValue(request));

    CanFrame otherValue = answer;
    otherValue.data[6] = 0x46;
    EXPECT_TRUE(otherValue.SameElement(request));
    EXPECT_FALSE(otherValue.ConfirmsValue(request));

    CanFrame otherElement = answer;
    otherElement.data[4] = 0x0D;
    EXPECT_FALSE(otherElement.SameElement(request));

    CanFrame extended = answer;
    extended.canId |= id_extended;
    EXPECT_FALSE(request.AddressesMatch(extended));
    EXPECT_FALSE(extended.AddressesMatch(request));

    // Without a value on either side everything else matches; the length decides.
    CanFrame shortRequest = Frame(0x680, 4, {0x31, 0x00, 0x0C, 0x00});
    CanFrame shortAnswer = Frame(0x180, 4, {0xD2, 0x00, 0x0C, 0x00});
    EXPECT_TRUE(shortAnswer.SameElement(shortRequest));
    EXPECT_FALSE(shortAnswer.ConfirmsValue(shortRequest));
}

}  // namespace
