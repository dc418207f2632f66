#pragma once
// Frame properties shared by the fuzz targets of the ASCII CAN lines.
#include <cstring>

#include "FuzzSupport.h"
#include "can/FrameText.h"
#include "can/CanFrame.h"

// Same identifier and flags, a length of 0..8 and the same data bytes.
inline bool SameFrame(const CanFrame& a, const CanFrame& b)
{
    if (a.canId != b.canId || a.length != b.length || a.length < 0 || a.length > 8)
        return false;
    return std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0;
}

// An accepted frame re-formatted with FormatAsciiLine (at most 26 characters
// in a 27-character buffer) parses to the same frame, except that written
// extended ids keep only their 29 identifier bits.
inline void CheckAsciiRoundTrip(const CanFrame& f)
{
    ExactBuffer formatted(27);
    FUZZ_CHECK(FormatAsciiLine(f, formatted.get()));
    FUZZ_CHECK(std::strlen(formatted.get()) <= 26);
    const ExactText again(formatted.get());
    CanFrame back{};
    FUZZ_CHECK(ParseAsciiLine(again.c_str(), back));
    CanFrame expected = f;
    if (expected.canId & id_extended)
        expected.canId &= id_extended | id_remote | 0x1FFFFFFF;
    FUZZ_CHECK(SameFrame(back, expected));
}
