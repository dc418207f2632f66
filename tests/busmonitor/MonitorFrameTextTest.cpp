#include "busmonitor/MonitorFrameText.h"

#include <gtest/gtest.h>
#include "support/VirtualControllers.h"

namespace {

CanFrame Frame(uint32_t canId, std::initializer_list<uint8_t> data)
{
    return VirtualControllers::MakeFrame(canId, data);
}

TEST(MonitorFrameText, FramesAsTheRawModeSendsThem)
{
    struct Case {
        CanFrame frame;
        int64_t seconds;
        int32_t microseconds;
        const char* expected;
    } cases[] = {
        {Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x32}), 1700000000, 123456,
         " < frame 180 1700000000.123456 6201FA000C0032 >"},
        // no data: the empty field between two single spaces
        {Frame(0x180, {}), 1700000000, 0, " < frame 180 1700000000.000000  >"},
        {Frame(0x001, {0xFF}), 5, 7, " < frame 001 5.000007 FF >"},
        // a 29-bit id in 8 digits
        {Frame(0x00000180 | id_extended, {0x01, 0x02}), 1, 999999, " < frame 00000180 1.999999 0102 >"},
        {Frame(0x1FFFFFFF | id_extended, {}), 0, 0, " < frame 1FFFFFFF 0.000000  >"},
        // a remote request carries no data
        {Frame(0x301 | id_remote, {}), 2, 0, " < frame 301 2.000000  >"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonitorFrameMessage(c.frame, c.seconds, c.microseconds), c.expected);
}

}  // namespace
