#include "can/IdTexts.h"

#include <cstdio>

namespace {

std::string Hex(const char* format, uint16_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(number));
    return text;
}

}  // namespace

std::string IdHex(uint16_t id)
{
    return Hex("%03x", id);
}

std::string IndexHex(uint16_t index)
{
    return Hex("%04x", index);
}

std::string IdText(uint16_t id)
{
    return Hex("0x%03x", id);
}

std::string IndexText(uint16_t index)
{
    return Hex("0x%04x", index);
}

std::string RawText(uint16_t value)
{
    return Hex("0x%04x", value);
}
