/*
 * Builds, checks and classifies 12-byte telegrams and converts them to and from CAN frames. A
 * request is sorted by ClassifyRequest and carried to the bus form by TelegramToFrame; replies are
 * made in place by overwriting the telegram. The checksum covers bytes 0 to 9, so every function
 * that changes those bytes for sending sets it last.
 */
#include "can/ComfortTelegram.h"

#include <cstdio>
#include <cstring>

#include "can/TextReaders.h"

// The last two bytes are the sum 0x0D + 0x0D + 0x01 + 0x0B = 0x26. They must follow a change of
// the other bytes, because the comparison covers all 12.
const ComfortTelegram IdentificationQuery = {{0x0D, 0x00, 0x0D, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x26}};

// The end is recognised by element index 0, not by the id, since 0x000 is also a real probe id.
const IdentificationProbe IdentificationProbes[] = {
    {0x601, 0x000B},                                                     // GERAETE_ID
    {0x301, 0x000B}, {0x480, 0x000B}, {0x500, 0x000B}, {0x000, 0x015B},  // GERAETEKONFIGURATION_2
    {0x601, 0x0199},  // SOFTWARE_NUMMER, completed by SOFTWARE_VERSION
    {0x301, 0x0199}, {0x480, 0x0199}, {0x500, 0x0199}, {0x000, 0x0199}, {0x000, 0x0000},  // end
};

const uint16_t ControllerIdsWorthAsking[] = {0x000, 0x180, 0x301, 0x302, 0x303, 0x480, 0x500, 0x601, 0x602};
const int ControllerIdsWorthAskingCount =
    static_cast<int>(sizeof ControllerIdsWorthAsking / sizeof ControllerIdsWorthAsking[0]);

uint16_t ComposeIdentification(uint16_t number, uint16_t version)
{
    if (version == value_not_available)
        return 0;
    // Some controllers keep both in the high byte.
    if ((number & 0xFF) == 0 && (version & 0xFF) == 0) {
        number = static_cast<uint16_t>(number >> 8);
        version = static_cast<uint16_t>(version >> 8);
    }
    const uint16_t n = static_cast<uint16_t>(((number & 0xFF) << 8) | (version & 0xFF));
    return n == value_not_available ? 0 : n;
}

// Ten bytes add up to at most 2550 (0x09F6), so the sum fits the two checksum bytes.
unsigned Checksum(const ComfortTelegram& t)
{
    unsigned sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += t[i];
    return sum;
}

bool ChecksumOk(const ComfortTelegram& t)
{
    return Checksum(t) == static_cast<unsigned>(t[10] * 256 + t[11]);
}

void SetChecksum(ComfortTelegram& t)
{
    const unsigned sum = Checksum(t);
    t[10] = static_cast<uint8_t>(sum >> 8);
    t[11] = static_cast<uint8_t>(sum & 0xFF);
}

// Fills the frame even when it returns false, so the result has to be checked before the frame is
// used. The identification query gives canId 13 * 128 = 0x680 and data D1 00 0B 00 00 00 00.
bool TelegramToFrame(const ComfortTelegram& t, CanFrame& f)
{
    f.Clear();
    f.length = 7;
    f.canId = static_cast<uint32_t>((t[0] & 0x0F) * 128 + (t[1] & 0x0F));
    f.data[0] = static_cast<uint8_t>((t[2] << 4) + (t[3] & 0x0F));
    for (int i = 1; i <= 6; ++i)
        f.data[i] = t[3 + i];
    return ChecksumOk(t) && (t[0] & 0xF0) == 0;
}

bool FrameToTelegram(const CanFrame& f, ComfortTelegram& t)
{
    t[0] = static_cast<uint8_t>((f.canId >> 7) & 0x0F);
    t[1] = static_cast<uint8_t>(f.canId & 0x0F);
    t[2] = static_cast<uint8_t>(f.data[0] >> 4);
    t[3] = static_cast<uint8_t>(f.data[0] & 0x0F);
    for (int i = 1; i <= 6; ++i)
        t[3 + i] = f.data[i];
    if (f.length == 5) {
        // A short-form frame has no extended value bytes: mark them "not available".
        t[8] = 0x80;
        t[9] = 0x08;
    }
    SetChecksum(t);
    // The limit also turns away 29-bit and remote frames, whose flags lie far above 0x7FF. The
    // telegram is filled in either case.
    return (f.length == 7 || f.length == 5) && f.canId <= 0x7FF;
}

void MakeReply(ComfortTelegram& t, bool ok)
{
    std::memset(t.bytes, ok ? 0x55 : 0xAA, 10);
    SetChecksum(t);
}

void MakeValueReply(ComfortTelegram& t, uint16_t value)
{
    // MakeReply fills bytes 0 to 9 with 0x55, so the value must be written afterwards and the sum
    // made again.
    MakeReply(t, true);
    t[8] = static_cast<uint8_t>(value >> 8);
    t[9] = static_cast<uint8_t>(value & 0xFF);
    SetChecksum(t);
}

bool IsIdentificationQuery(const ComfortTelegram& t)
{
    // Only these 8 bytes are compared, so this write matches whatever its value and checksum are.
    static const uint8_t configurationWrite[8] = {0x0D, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x01, 0x5B};
    if (std::memcmp(t.bytes, configurationWrite, 8) == 0)
        return true;
    return TelegramsEqual(t, IdentificationQuery);
}

void MakeIdentificationReply(ComfortTelegram& t, uint16_t identification)
{
    MakeValueReply(t, identification);
}

RequestClass ClassifyRequest(const ComfortTelegram& t)
{
    // Must come first: the query would otherwise count as a plain read, and the configuration
    // write, with byte 2 at 0, as invalid.
    if (IsIdentificationQuery(t))
        return rq_identification;
    if (t[3] == tt_read) {
        if (t[4] >= 16)
            return rq_invalid;
        if (t[5] == 0xFA || t[5] == 0xFB || t[5] == 0x10)
            return rq_read;
        if (t[2] != 0)
            return rq_read;
        return rq_invalid;
    }
    if (t[3] == tt_write) {
        if (t[4] < 16 && t[5] != 0xFA)
            return rq_write_short;
        if (t[4] < 16 && t[5] == 0xFA && t[2] != 0)
            return rq_write_extended;
        return rq_invalid;
    }
    return rq_invalid;
}

bool TelegramsEqual(const ComfortTelegram& a, const ComfortTelegram& b)
{
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

void TelegramToHex(const ComfortTelegram& t, char* text)
{
    // Each step writes two digits and a zero; the next step overwrites that zero, and the last one
    // stays at text[24].
    for (int i = 0; i < 12; ++i)
        std::snprintf(text + 2 * i, 3, "%2.2x", t[i]);
}

bool TelegramFromHex(const char* text, ComfortTelegram& t)
{
    if (text == nullptr)
        return false;
    const char* cursor = text;
    for (int n = 0; n < 12; ++n) {
        while (*cursor == ' ' || *cursor == '.')
            ++cursor;
        if (!ReadHexByte(cursor, t.bytes[n]))
            return false;
    }
    return true;
}
