#include "support/TelegramText.h"

#include <cstdio>

namespace {
std::string Hex(const uint8_t* bytes, int count)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < count; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Finish(uint8_t* b)
{
    unsigned sum = 0;
    for (int i = 0; i < 10; ++i)
        sum += b[i];
    b[10] = static_cast<uint8_t>(sum >> 8);
    b[11] = static_cast<uint8_t>(sum & 0xFF);
    return Hex(b, 12);
}
}  // namespace

std::string RequestHex(uint16_t receiver, uint8_t type, uint16_t index, uint16_t value, uint16_t sender)
{
    uint8_t b[12] = {static_cast<uint8_t>((sender >> 7) & 0x0F),
                     static_cast<uint8_t>(sender & 0x0F),
                     static_cast<uint8_t>((receiver >> 7) & 0x0F),
                     type,
                     static_cast<uint8_t>(receiver & 0x7F),
                     0xFA,
                     static_cast<uint8_t>(index >> 8),
                     static_cast<uint8_t>(index & 0xFF),
                     static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value & 0xFF)};
    return Finish(b);
}

std::string AnswerHex(uint16_t from, uint16_t index, uint16_t value)
{
    // Receiver 0x680: bits 10-7 = 0x0D, bits 6-0 = 0; type 2 = answer.
    uint8_t b[12] = {static_cast<uint8_t>((from >> 7) & 0x0F),
                     static_cast<uint8_t>(from & 0x0F),
                     0x0D,
                     0x02,
                     0x00,
                     0xFA,
                     static_cast<uint8_t>(index >> 8),
                     static_cast<uint8_t>(index & 0xFF),
                     static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value & 0xFF)};
    return Finish(b);
}

std::string WithChecksum(const std::string& hex20)
{
    std::string bytes = HexToBytes(hex20);
    uint8_t b[12] = {};
    for (size_t i = 0; i < 10 && i < bytes.size(); ++i)
        b[i] = static_cast<uint8_t>(bytes[i]);
    return Finish(b);
}

std::string ValueReplyHex(uint16_t value)
{
    uint8_t b[12] = {0x55,
                     0x55,
                     0x55,
                     0x55,
                     0x55,
                     0x55,
                     0x55,
                     0x55,
                     static_cast<uint8_t>(value >> 8),
                     static_cast<uint8_t>(value & 0xFF)};
    return Finish(b);
}

std::string IdentificationQueryHex()
{
    return "0d000d01000b000000000026";
}

std::string PositiveReplyHex()
{
    return "55555555555555555555"
           "0352";
}

std::string NegativeReplyHex()
{
    return "aaaaaaaaaaaaaaaaaaaa"
           "06a4";
}

std::string HexToBytes(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string BytesToHex(const std::string& bytes)
{
    return Hex(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
}
