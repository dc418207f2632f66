#include "can/TextReaders.h"

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t ReadHexDigits(const char*& cursor)
{
    if (cursor == nullptr)
        return 0;
    uint32_t value = 0;
    while (IsHexDigit(*cursor)) {
        value = value * 16 + static_cast<uint32_t>(HexDigitValue(*cursor));
        ++cursor;
    }
    return value;
}

bool ReadHexByte(const char*& cursor, uint8_t& byte)
{
    // The second test only runs when the first character is a digit, so a
    // terminating zero is never passed.
    if (cursor == nullptr || !IsHexDigit(cursor[0]) || !IsHexDigit(cursor[1]))
        return false;
    byte = static_cast<uint8_t>(HexDigitValue(cursor[0]) * 16 + HexDigitValue(cursor[1]));
    cursor += 2;
    return true;
}

bool ReadNumber(const char*& cursor, int64_t& number)
{
    if (cursor == nullptr)
        return false;
    bool hex = false;
    if (cursor[0] == '0' && cursor[1] == 'x') {
        cursor += 2;
        hex = true;
    } else if (cursor[0] == '$') {
        cursor += 1;
        hex = true;
    }
    if (hex) {
        if (!IsHexDigit(*cursor))
            return false;
        number = static_cast<int32_t>(ReadHexDigits(cursor));
        return true;
    }
    const bool negative = *cursor == '-';
    if (negative)
        ++cursor;
    const bool found = *cursor >= '0' && *cursor <= '9';
    uint64_t value = 0;  // unsigned so that overlong numbers wrap instead of overflowing
    while (*cursor >= '0' && *cursor <= '9') {
        value = value * 10 + static_cast<uint64_t>(*cursor - '0');
        ++cursor;
    }
    if (negative)
        value = 0 - value;
    number = static_cast<int64_t>(value);
    return found;
}

bool ReadUnsigned32(const char*& cursor, uint32_t& number)
{
    int64_t n = 0;
    if (!ReadNumber(cursor, n) || n < 0 || n > 0xFFFFFFFFLL)
        return false;
    number = static_cast<uint32_t>(n);
    return true;
}

int ReadNumberAt(const char* text, int64_t& number)
{
    if (text == nullptr)
        return 0;
    const char* cursor = text;
    if (!ReadNumber(cursor, number))
        return 0;
    return static_cast<int>(cursor - text);
}

bool ReadListNumber(const char*& cursor, uint32_t& number)
{
    if (cursor == nullptr)
        return false;
    while (*cursor == ' ' || *cursor == ',')
        ++cursor;
    int64_t n = 0;
    const int used = ReadNumberAt(cursor, n);
    if (used == 0)
        return false;
    cursor += used;
    number = static_cast<uint32_t>(n);
    return true;
}
