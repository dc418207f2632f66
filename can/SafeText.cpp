#include "can/SafeText.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at text[at] and its code point;
// 0 when the bytes there start none (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
size_t Sequence(const std::string& text, size_t at, uint32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = byte(at + i);
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF))
            return 0;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    return length;
}

bool Printable(uint32_t codePoint)
{
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F))
        return false;
    // Marks that move or reorder what a terminal shows after them.
    if (codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F)
        return false;
    if (codePoint >= 0x2028 && codePoint <= 0x202E)
        return false;
    if (codePoint >= 0x2066 && codePoint <= 0x2069)
        return false;
    return true;
}

}  // namespace

std::string SafeText(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        uint32_t codePoint = 0;
        const size_t length = Sequence(text, at, codePoint);
        if (length > 0 && Printable(codePoint)) {
            safe.append(text, at, length);
            at += length;
            continue;
        }
        // A sequence that is valid but not printable is shown whole; of an
        // invalid one only its first byte, since the next may start a valid
        // character.
        const size_t shown = length > 0 ? length : 1;
        for (size_t i = 0; i < shown; ++i) {
            const auto byte = static_cast<uint8_t>(text[at + i]);
            safe += "\\x";
            safe += digits[byte >> 4];
            safe += digits[byte & 0x0F];
        }
        at += shown;
    }
    return safe;
}

bool IsSafeText(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        uint32_t codePoint = 0;
        const size_t length = Sequence(text, at, codePoint);
        if (length == 0 || !Printable(codePoint))
            return false;
        at += length;
    }
    return true;
}

bool IsValidUtf8(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        uint32_t codePoint = 0;
        const size_t length = Sequence(text, at, codePoint);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
