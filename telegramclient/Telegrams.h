#pragma once
// The telegrams a client sends and what their replies mean.
#include <cstdint>

#include "can/ComfortTelegram.h"

// True when the id travels in a telegram unchanged: at most 0x7FF with bits
// 6-4 clear (a telegram carries only bits 10-7 and 3-0 of a sender id).
bool IdTravelsInTelegram(uint16_t canId);

// A read or a write of one element of a controller, from the PC side (0x680),
// element index in the extended form, checksum set. False when the controller
// cannot be addressed by a telegram or the index is 0x00FA.
bool MakeReadTelegram(uint16_t controller, uint16_t index, ComfortTelegram& telegram);
bool MakeWriteTelegram(uint16_t controller, uint16_t index, uint16_t value, ComfortTelegram& telegram);

enum class ReplyKind {
    positive,   // ten 0x55 bytes: done
    negative,   // ten 0xAA bytes: refused or no answer
    value,      // eight 0x55 bytes and a value (the identification reply)
    answer,     // a controller's answer carrying an element's value
    malformed,  // none of these, or a wrong checksum
};

// What a reply is; value receives the value of a value reply or an answer.
ReplyKind ClassifyReply(const ComfortTelegram& reply, uint16_t& value);

// True when the answer comes from the request's controller to the PC side
// and is about the request's element.
bool AnswerFits(const ComfortTelegram& answer, const ComfortTelegram& request);
