#include "can/FrameBits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CanFrame Frame(uint32_t canId, std::vector<uint8_t> data, int length = -1)
{
    CanFrame frame;
    frame.Clear();
    frame.canId = canId;
    frame.length = length >= 0 ? length : static_cast<int32_t>(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        frame.data[i] = data[i];
    return frame;
}

// Worked out by hand for the all-zero frame (34 zero bits up to the end of
// the CRC, which is 0 too: a stuff bit after every fifth), the others by a
// separate long division of the frame's bits by the CRC polynomial.
TEST(FrameBits, KnownFrames)
{
    struct Case {
        const char* what;
        CanFrame frame;
        int bits;
        int stuffBits;
    } cases[] = {
        {"11-bit id 0, no data", Frame(0x000, {}), 53, 6},
        {"11-bit id 7FF, no data", Frame(0x7FF, {}), 50, 3},
        {"0x180 answers AUSSENTEMP 5.0", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), 111, 8},
        {"0x680 reads AUSSENTEMP at 0x180", Frame(0x680, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00}), 113, 10},
        {"eight zero bytes", Frame(0x180, {0, 0, 0, 0, 0, 0, 0, 0}), 126, 15},
        {"eight FF bytes", Frame(0x180, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 126, 15},
        {"remote request of 7 bytes", Frame(0x301 | id_remote, {}, 7), 48, 1},
        {"29-bit id, 3 bytes", Frame(0x12345678 | id_extended, {1, 2, 3}), 95, 4},
        {"29-bit id 0, no data", Frame(0x000 | id_extended, {}), 74, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FrameBitsOnWire(c.frame), c.bits);
        EXPECT_EQ(FrameStuffBits(c.frame), c.stuffBits);
    }
}

// Whatever the content, the stuff bits stay within what five bits in a row
// allow: at least none, at most one per four bits after the first.
TEST(FrameBits, StuffingStaysWithinItsBounds)
{
    for (uint32_t id = 0; id <= 0x7FF; id += 7) {
        for (int length = 0; length <= 8; ++length) {
            std::vector<uint8_t> data;
            for (int i = 0; i < length; ++i)
                data.push_back(static_cast<uint8_t>(id * 31 + static_cast<uint32_t>(i) * 97));
            const CanFrame frame = Frame(id, data);
            const int plain = 47 + 8 * length;
            const int stuffable = 34 + 8 * length;
            EXPECT_GE(FrameBitsOnWire(frame), plain);
            EXPECT_LE(FrameBitsOnWire(frame), plain + (stuffable - 1) / 4) << std::hex << id << " " << length;
        }
    }
}

}  // namespace
