#pragma once
// The fields of a 12-byte telegram as its bytes carry them, read from any
// twelve bytes: a request, an answer or bytes that are neither. Nothing is
// checked or refused, so that a tool can show what a telegram says even when
// it is wrong (see ComfortTelegram.h for the layout).
//
//   0d 00 03 01 00 fa 00 0c 00 00 01 17
//   sender 0x680, receiver 0x180, type 1 (read), extended form,
//   index 0x000c, value 0x0000, carried checksum 0x0117
#include <cstdint>

#include "can/ComfortTelegram.h"

struct TelegramFields {
    uint16_t sender;    // bits 10-7 from byte 0, bits 3-0 from byte 1
    uint16_t receiver;  // bits 10-7 from byte 2, bits 6-0 from byte 4
    uint8_t type;       // byte 3 as it stands: tt_write, tt_read, tt_answer or any other
    bool extended;      // byte 5 is 0xFA: index in bytes 6-7, value in bytes 8-9
    uint16_t index;     // short form: byte 5
    uint16_t value;     // short form: bytes 6-7
    uint16_t checksum;  // bytes 10-11 as carried, right or not
};

TelegramFields ReadTelegramFields(const ComfortTelegram& telegram);

// "write", "read" or "answer" for the telegram types, "unknown" for any other byte.
const char* TelegramTypeName(uint8_t type);
