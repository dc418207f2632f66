#pragma once
// Plain readings of hex digits and numbers that the fuzz targets compare the
// text readers and their users against.
#include <cstddef>
#include <cstdint>

inline int ReferenceHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

struct ReferenceReading {
    bool ok;
    int64_t number;
    size_t used;  // characters consumed
};

// 0x<hex> or $<hex> as a signed 32-bit number; else decimal with an optional
// '-', wrapping in 64 bits.
inline ReferenceReading ReferenceNumber(const char* s)
{
    size_t i = 0;
    if ((s[0] == '0' && s[1] == 'x') || s[0] == '$') {
        i = s[0] == '$' ? 1 : 2;
        if (ReferenceHex(s[i]) < 0)
            return {false, 0, i};
        uint32_t v = 0;
        while (ReferenceHex(s[i]) >= 0)
            v = v * 16 + static_cast<uint32_t>(ReferenceHex(s[i++]));
        return {true, static_cast<int32_t>(v), i};
    }
    const bool negative = s[0] == '-';
    if (negative)
        i = 1;
    const bool found = s[i] >= '0' && s[i] <= '9';
    uint64_t v = 0;
    while (s[i] >= '0' && s[i] <= '9')
        v = v * 10 + static_cast<uint64_t>(s[i++] - '0');
    if (negative)
        v = 0 - v;
    return {found, static_cast<int64_t>(v), i};
}

// A list number: spaces and commas, then a number. used counts from s.
inline ReferenceReading ReferenceListNumber(const char* s)
{
    size_t skip = 0;
    while (s[skip] == ' ' || s[skip] == ',')
        ++skip;
    ReferenceReading r = ReferenceNumber(s + skip);
    r.used += skip;
    return r;
}
