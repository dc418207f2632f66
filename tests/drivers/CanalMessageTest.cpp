/*
 * Checks the conversion between CanFrame and the byte record CanalMessage in both directions, byte
 * by byte. The record holds flags at offset 0, an object id at 4, the identifier at 8, the count
 * at 12, data from 13, padding from 21 and a time stamp from 24, with flags and identifier low
 * byte first. Sending fills unused bytes with zero, and receiving copies no more than the count
 * allows and never more than eight bytes.
 */
#include "drivers/CanalMessage.h"

#include <gtest/gtest.h>

namespace {

// Length and data are set independently, so a test can give a length that is out of range or bytes
// beyond it. The list must not exceed eight bytes, as the loop does not check.
CanFrame Frame(uint32_t canId, int length, std::initializer_list<uint8_t> data, uint32_t driverFlags = 0)
{
    CanFrame f;
    f.Clear();
    f.canId = canId;
    f.length = length;
    f.driverFlags = driverFlags;
    int i = 0;
    for (uint8_t b : data)
        f.data[i++] = b;
    return f;
}

TEST(CanalMessage, FrameOfLengthThreeSendsCountThreeAndFiveZeroBytes)
{
    // Bytes beyond the length carry no meaning in the frame and must not leak.
    CanFrame f = Frame(0x680, 3, {0x31, 0x00, 0xFA, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    const CanalMessage expected = {0,    0,    0,    0,                       // flags
                                   0,    0,    0,    0,                       // object id
                                   0x80, 0x06, 0,    0,                       // identifier 0x680, little-endian
                                   3,                                         // count
                                   0x31, 0x00, 0xFA, 0, 0, 0, 0, 0, 0, 0, 0,  // padding
                                   0,    0,    0,    0};                      // time stamp
    EXPECT_EQ(CanalMessageFromFrame(f), expected);
}

TEST(CanalMessage, SendKeepsFlagsIdentifierBitsAndAllEightBytes)
{
    // The identifier is 0x92345678 with its top bit set, and goes out whole as 78 56 34 92. The
    // flags 0x01020304 go out as 04 03 02 01.
    CanFrame f = Frame(0x80000000u | 0x12345678, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 0x01020304);
    CanalMessage m = CanalMessageFromFrame(f);
    const CanalMessage expected = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x92, 8, 1,
                                   2,    3,    4,    5,    6, 7, 8, 0, 0,    0,    0,    0,    0, 0};
    EXPECT_EQ(m, expected);
}

// The count byte and the number of data bytes copied are limited in different ways. 0x105 is 261,
// so eight bytes are copied while the count keeps only the low byte, 5; -1 copies none and gives
// 0xFF.
TEST(CanalMessage, OutOfRangeLengthsSendTheLowByteAndAtMostEightDataBytes)
{
    struct Case {
        int length;
        uint8_t count;
        int dataBytes;
    } cases[] = {{0, 0, 0}, {9, 9, 8}, {0x105, 5, 8}, {-1, 0xFF, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        CanalMessage m = CanalMessageFromFrame(Frame(0x100, c.length, {9, 9, 9, 9, 9, 9, 9, 9}));
        EXPECT_EQ(m[12], c.count);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(m[13 + i], i < c.dataBytes ? 9 : 0) << "data byte " << i;
        for (int i = 21; i < canalMessageSize; ++i)
            EXPECT_EQ(m[i], 0) << "byte " << i;
    }
}

TEST(CanalMessage, ReceivedRecordKeepsTheLibrarysFlagsAndIdentifier)
{
    // An extended frame as the library reports it: flag bit in the flags word,
    // the bare 29-bit identifier; the frame's own id_extended is not derived.
    const CanalMessage m = {0x01, 0,    0,    0,    0xAA, 0xBB, 0xCC, 0xDD, 0xEF, 0xCD, 0xAB, 0x01, 2, 0x11,
                            0x22, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 1,    2,    3, 4};
    CanFrame f;
    f.Clear();
    FrameFromCanalMessage(m, f);
    EXPECT_EQ(f.driverFlags, 1u);
    EXPECT_EQ(f.canId, 0x01ABCDEFu);
    EXPECT_EQ(f.length, 2);
    EXPECT_EQ(f.data[0], 0x11);
    EXPECT_EQ(f.data[1], 0x22);
    EXPECT_EQ(f.data[2], 0);  // bytes beyond the count are not copied
    // The record's time stamp bytes 1, 2, 3, 4 reach neither the counter nor the day.
    EXPECT_EQ(f.counter, 0u);
    EXPECT_EQ(f.day, 0);
}

// Twelve bytes from offset 13 would run through the padding into the time stamp at 24, so the
// count is cut to 8 before copying, and the frame's length shows the cut value.
TEST(CanalMessage, ReceivedCountAboveEightIsLimitedToEight)
{
    CanalMessage m{};
    m[8] = 0x80;
    m[9] = 0x01;
    m[12] = 12;
    for (int i = 0; i < 8; ++i)
        m[13 + i] = static_cast<uint8_t>(0xA0 + i);
    m[21] = 0x55;  // the padding byte right after the data
    CanFrame f;
    f.Clear();
    FrameFromCanalMessage(m, f);
    EXPECT_EQ(f.canId, 0x180u);
    EXPECT_EQ(f.length, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.data[i], 0xA0 + i);
}

// The element index 0x000C comes from the two bytes after 0xFA and the value 0x45 from the last
// two, so both are right only if the data keeps its order and place both ways.
TEST(CanalMessage, RoundTripOfAnElsterAnswer)
{
    CanFrame sent = Frame(0x180, 7, {0xD2, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x45});
    CanFrame back;
    back.Clear();
    FrameFromCanalMessage(CanalMessageFromFrame(sent), back);
    EXPECT_EQ(back.canId, sent.canId);
    EXPECT_EQ(back.length, 7);
    EXPECT_EQ(back.Value(), 0x45);
    EXPECT_EQ(back.ElementIndex(), 0x000C);
}

}  // namespace
