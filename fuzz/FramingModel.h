#pragma once
// The two telegram framings of a client session, read the plain way from a
// stream that is all there and then ends (no byte is ever late).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "can/ComfortTelegram.h"

struct FramedTelegram {
    bool ok;        // the receive operation succeeds
    size_t used;    // bytes it consumes
    bool complete;  // binary: all 12 bytes came (else the negative reply stays)
};

// Text: one byte (a lone LF refuses), then up to 35 more until the LF; 36
// bytes without LF or the end of the stream refuse the line.
inline FramedTelegram ModelReceiveLine(const uint8_t* s, size_t length)
{
    if (length == 0)
        return {false, 0, false};
    if (s[0] == '\n')
        return {false, 1, false};
    size_t n = 1;
    for (; n < 36 && n < length; ++n) {
        if (s[n] == '\n')
            return {true, n + 1, true};
    }
    return {false, n, false};
}

// Binary: the start byte (0x0D when required; a wrong one is consumed), then
// 11 more; accepted when all came and the checksum is right.
inline FramedTelegram ModelReceiveBinary(const uint8_t* s, size_t length, bool requireStart)
{
    if (length == 0)
        return {false, 0, false};
    if (requireStart && s[0] != 0x0D)
        return {false, 1, false};
    if (length < 12)
        return {false, length, false};
    ComfortTelegram t{};
    std::memcpy(t.bytes, s, 12);
    return {ChecksumOk(t), 12, true};
}
