#include "can/TelegramFields.h"

#include <gtest/gtest.h>

namespace {

ComfortTelegram Telegram(const char* hex)
{
    ComfortTelegram telegram{};
    EXPECT_TRUE(TelegramFromHex(hex, telegram)) << hex;
    return telegram;
}

TEST(TelegramFields, AsTheBytesCarryThemRightOrWrong)
{
    struct Case {
        const char* hex;
        uint16_t sender, receiver;
        uint8_t type;
        bool extended;
        uint16_t index, value, checksum;
    } cases[] = {
        // A read of 0x000c at 0x180 from the PC side.
        {"0d 00 03 01 00 fa 00 0c 00 00 01 17", 0x680, 0x180, 1, true, 0x000C, 0x0000, 0x0117},
        // Its answer, short and extended form.
        {"03 00 0d 02 00 0c 00 02 00 00 00 20", 0x180, 0x680, 2, false, 0x000C, 0x0002, 0x0020},
        {"03 00 0d 02 00 fa 00 0c 00 02 01 1a", 0x180, 0x680, 2, true, 0x000C, 0x0002, 0x011A},
        // Bits a field does not take are left out: the high nibbles of bytes
        // 0-2 and bit 7 of byte 4; a wrong checksum is read as carried.
        {"13 0f 1d 00 7f 05 80 00 00 00 00 00", 0x18F, 0x6FF, 0, false, 0x0005, 0x8000, 0x0000},
        {"f6 f1 f6 00 ff 05 12 34 56 78 ab cd", 0x301, 0x37F, 0, false, 0x0005, 0x1234, 0xABCD},
        // A type byte no telegram type has stays as it is.
        {"0d 00 03 11 00 fa 01 99 12 34 00 00", 0x680, 0x180, 0x11, true, 0x0199, 0x1234, 0x0000},
        // The largest index of each form.
        {"0d 00 03 01 00 f9 ff ff 00 00 00 00", 0x680, 0x180, 1, false, 0x00F9, 0xFFFF, 0x0000},
        {"0d 00 03 01 00 fa ff ff ff ff 00 00", 0x680, 0x180, 1, true, 0xFFFF, 0xFFFF, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const TelegramFields f = ReadTelegramFields(Telegram(c.hex));
        EXPECT_EQ(f.sender, c.sender);
        EXPECT_EQ(f.receiver, c.receiver);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.extended, c.extended);
        EXPECT_EQ(f.index, c.index);
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.checksum, c.checksum);
    }
}

TEST(TelegramFields, TypeNames)
{
    struct Case {
        uint8_t type;
        const char* name;
    } cases[] = {
        {tt_write, "write"}, {tt_read, "read"}, {tt_answer, "answer"},
        {3, "unknown"},      {0x11, "unknown"}, {0xFF, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_STREQ(TelegramTypeName(c.type), c.name);
    }
}

}  // namespace
