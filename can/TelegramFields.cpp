#include "can/TelegramFields.h"

namespace {

uint16_t Word(uint8_t high, uint8_t low)
{
    return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

TelegramFields ReadTelegramFields(const ComfortTelegram& telegram)
{
    TelegramFields fields{};
    fields.sender = static_cast<uint16_t>((telegram[0] & 0x0F) << 7 | (telegram[1] & 0x0F));
    fields.receiver = static_cast<uint16_t>((telegram[2] & 0x0F) << 7 | (telegram[4] & 0x7F));
    fields.type = telegram[3];
    fields.extended = telegram[5] == 0xFA;
    fields.index = fields.extended ? Word(telegram[6], telegram[7]) : telegram[5];
    fields.value = fields.extended ? Word(telegram[8], telegram[9]) : Word(telegram[6], telegram[7]);
    fields.checksum = Word(telegram[10], telegram[11]);
    return fields;
}

const char* TelegramTypeName(uint8_t type)
{
    switch (type) {
        case tt_write:
            return "write";
        case tt_read:
            return "read";
        case tt_answer:
            return "answer";
        default:
            return "unknown";
    }
}
