/*
 * Checks the 12-byte ComfortTelegram: its replies, the sorting of requests, the conversion to and
 * from CanFrame and from hex text, and the composing of an identification. Bytes 10 and 11 hold
 * the 16-bit sum of bytes 0 to 9, high byte first, so changing a literal means recomputing them.
 * Both frame conversions can fill their output and still return false, so the result has to be
 * looked at first.
 */
#include "can/ComfortTelegram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// b must hold at least 12 bytes, because the copy length is fixed and a shorter vector would be
// read past its end.
ComfortTelegram T(std::vector<uint8_t> b)
{
    ComfortTelegram t{};
    std::memcpy(t.bytes, b.data(), 12);
    return t;
}

std::string Hex(const ComfortTelegram& t)
{
    char text[25];
    TelegramToHex(t, text);
    return text;
}

TEST(ComfortTelegram, FixedReplies)
{
    ComfortTelegram t{};
    MakeReply(t, true);
    // Ten bytes of 0x55 add up to 850 = 0x0352, which is the 03 52 at the end.
    EXPECT_EQ(Hex(t), "555555555555555555550352");
    MakeReply(t, false);
    EXPECT_EQ(Hex(t), "aaaaaaaaaaaaaaaaaaaa06a4");
    MakeValueReply(t, 0x1234);
    EXPECT_EQ(Hex(t), "5555555555555555123402ee");
    EXPECT_TRUE(ChecksumOk(t));
}

TEST(ComfortTelegram, IdentificationQuery)
{
    EXPECT_TRUE(ChecksumOk(IdentificationQuery));
    EXPECT_EQ(Hex(IdentificationQuery), "0d000d01000b000000000026");
    CanFrame f;
    EXPECT_TRUE(TelegramToFrame(IdentificationQuery, f));
    EXPECT_EQ(f.canId, 0x680u);
    EXPECT_EQ(f.length, 7);
    // Sender 0x0D 0x00 becomes 13 * 128 = 0x680. Byte 2 = 0x0D and byte 3 = 1 share the first data
    // byte, 0xD1.
    const uint8_t expected[7] = {0xD1, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(f.data, expected, 7), 0);

    // The configuration write form is recognised whatever bytes 8-11 hold.
    EXPECT_TRUE(IsIdentificationQuery(T({0x0D, 0, 0, 0, 0, 0xFA, 0x01, 0x5B, 0x12, 0x34, 0x56, 0x78})));
    ComfortTelegram reply{};
    MakeIdentificationReply(reply, 0xBEEF);
    EXPECT_EQ(Hex(reply), "5555555555555555beef0455");
}

TEST(ComfortTelegram, ClassifyRequest)
{
    // Byte 3 separates writes (0) from reads (1); 2 is refused. With byte 2 = 0 and byte 4 = 5, a
    // read is invalid for 0x0C in byte 5 but accepted for 0x10 or 0xFB. The invalid rows all carry
    // a right checksum, so they fail on their fields alone.
    struct Case {
        std::vector<uint8_t> bytes;
        RequestClass expected;
    } cases[] = {
        {{0x0D, 0x00, 0x0D, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26}, rq_identification},
        // checksum one too high: no longer the query, an ordinary read
        {{0x0D, 0x00, 0x0D, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27}, rq_read},
        {{0x0D, 0x00, 0x06, 0x01, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x1A}, rq_read},
        {{0x0D, 0x00, 0x00, 0x01, 0x05, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, rq_invalid},
        {{0x0D, 0x00, 0x00, 0x01, 0x05, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x23}, rq_read},
        {{0x0D, 0x00, 0x00, 0x01, 0x05, 0xFB, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0E}, rq_read},
        {{0x0D, 0x00, 0x03, 0x01, 0x10, 0xFA, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x27}, rq_invalid},
        {{0x0D, 0x00, 0x06, 0x00, 0x00, 0xFA, 0x00, 0x0C, 0x01, 0x2C, 0x01, 0x46}, rq_write_extended},
        {{0x0D, 0x00, 0x06, 0x00, 0x00, 0x0C, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x4C}, rq_write_short},
        {{0x0D, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x0C, 0x01, 0x2C, 0x01, 0x40}, rq_invalid},
        {{0x0D, 0x00, 0x06, 0x02, 0x00, 0xFA, 0x00, 0x0C, 0x01, 0x2C, 0x01, 0x48}, rq_invalid},
    };
    for (const auto& c : cases) {
        ComfortTelegram t = T(c.bytes);
        SCOPED_TRACE(Hex(t));
        EXPECT_EQ(ClassifyRequest(t), c.expected);
    }
}

TEST(ComfortTelegram, TelegramToFrame)
{
    ComfortTelegram wrongChecksum = T({0x0D, 0x00, 0x0D, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27});
    CanFrame f;
    EXPECT_FALSE(TelegramToFrame(wrongChecksum, f));
    EXPECT_EQ(f.canId, 0x680u);  // written anyway

    // The checksum is right here, so the refusal comes from the high nibble of byte 0; the
    // identifier still matches 0x0D, not 0x1D.
    ComfortTelegram highNibble = T({0x1D, 0x00, 0x0D, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36});
    EXPECT_TRUE(ChecksumOk(highNibble));
    EXPECT_FALSE(TelegramToFrame(highNibble, f));
    EXPECT_EQ(f.canId, 0x680u);
}

TEST(ComfortTelegram, FrameToTelegram)
{
    CanFrame f;
    f.Clear();
    f.canId = 0x180;
    f.length = 7;
    const uint8_t answer[7] = {0xD2, 0x00, 0xFA, 0x00, 0x01, 0x00, 0x45};
    std::memcpy(f.data, answer, 7);
    ComfortTelegram t{};
    EXPECT_TRUE(FrameToTelegram(f, t));
    EXPECT_EQ(Hex(t), "03000d0200fa000100450152");

    // Length 5 ends after the extended index, so bytes 8 and 9 become 0x80 0x08 instead of the 00
    // 45 still lying in f.data.
    f.length = 5;
    EXPECT_TRUE(FrameToTelegram(f, t));
    EXPECT_EQ(t[8], 0x80);
    EXPECT_EQ(t[9], 0x08);
    EXPECT_TRUE(ChecksumOk(t));

    f.length = 6;
    // Zeroing t makes sure that the 0x03 seen below was written by this call.
    std::memset(t.bytes, 0, 12);
    EXPECT_FALSE(FrameToTelegram(f, t));
    EXPECT_EQ(t[0], 0x03);  // still written

    f.length = 7;
    f.canId = 0x800;
    EXPECT_FALSE(FrameToTelegram(f, t));

    // Bits 6-4 of the sender do not survive the round trip.
    f.canId = 0x123;
    // 0x123 = 2 * 128 + 0x23; of the 0x23 just the low nibble is kept, so 0x100 + 3 comes back.
    EXPECT_TRUE(FrameToTelegram(f, t));
    CanFrame back;
    EXPECT_TRUE(TelegramToFrame(t, back));
    EXPECT_EQ(back.canId, 0x103u);
}

TEST(ComfortTelegram, FromHex)
{
    const std::vector<uint8_t> query(IdentificationQuery.bytes, IdentificationQuery.bytes + 12);
    // Spaces and dots may stand before or between pairs, and reading stops after the twelfth pair,
    // so the 77 is ignored.
    const char* accepted[] = {
        "0d 00 0d 01 00 0b 00 00 00 00 00 26",     "0D 00 0D 01 00 0B 00 00 00 00 00 26",
        "0d.00.0d.01.00.0b.00.00.00.00.00.26",     "0d000d01000b000000000026",
        "  ..0d000d01000b00000000002677 trailing",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        ComfortTelegram t{};
        EXPECT_TRUE(TelegramFromHex(text, t));
        EXPECT_EQ(std::vector<uint8_t>(t.bytes, t.bytes + 12), query);
    }
    const char* refused[] = {
        "0d 00 0d 01 00 0b 00 00 00 00 00",  // 11 pairs
        "0d 00 0d 01 00 0b 00 00 00 00 0 26", "0d,00,0d,01,00,0b,00,00,00,00,00,26", "", "0",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        ComfortTelegram t{};
        EXPECT_FALSE(TelegramFromHex(text, t));
    }
    ComfortTelegram t{};
    EXPECT_FALSE(TelegramFromHex(nullptr, t));
}

TEST(ComfortTelegram, ComposeIdentification)
{
    // The low bytes are joined, number first: 0x12 and 0x34 give 0x1234. High bytes step in when
    // both low bytes are 0. A version of 0x8000 gives 0 even though the number's low byte is 0xD2.
    struct Case {
        uint16_t number, version, identification;
    } cases[] = {
        {0x0012, 0x0034, 0x1234},  // low bytes
        {0x1200, 0x3400, 0x1234},  // both kept in the high byte
        {0x1200, 0x0034, 0x0034},  // only one low byte is 0: low bytes count
        {0xAB12, 0xCD34, 0x1234},  // high bytes dropped
        {0x00D2, 0x8000, 0x0000},  // no version
        {0x0000, 0x0000, 0x0000},  // nothing
        {0x0080, 0x0000, 0x0000},  // would be 0x8000: no identification
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.number << " " << c.version);
        EXPECT_EQ(ComposeIdentification(c.number, c.version), c.identification);
    }
}

}  // namespace
