#pragma once
// The 12-byte interface telegram of the PC side.
//
//   0  sender id bits 10-7        1  sender id bits 3-0
//   2  receiver id bits 10-7      3  telegram type
//   4  receiver id bits 6-0       5-9  Elster data bytes 2-6
//   10-11 sum of bytes 0-9, big-endian
// e.g. the identification query: 0d 00 0d 01 00 0b 00 00 00 00 00 26
#include <cstdint>

#include "can/CanFrame.h"

struct ComfortTelegram {
    uint8_t bytes[12];
    uint8_t& operator[](int i) { return bytes[i]; }
    const uint8_t& operator[](int i) const { return bytes[i]; }
};

enum RequestClass {
    rq_identification = 0,
    rq_read = 1,
    rq_write_extended = 2,
    rq_write_short = 3,
    rq_invalid = 4,
};

struct IdentificationProbe {
    uint16_t canId;
    uint16_t elementIndex;  // 0 ends the table
};

extern const ComfortTelegram IdentificationQuery;
extern const IdentificationProbe IdentificationProbes[];

// The controller ids worth asking on a bus nothing is known of: every id of
// IdentificationProbes and the ids that controllers commonly have (0x180,
// 0x301-0x303, 0x480, 0x500, 0x601, 0x602). A bus has far fewer controllers
// than the 2048 ids, and asking an absent one costs the server's time-out,
// so a survey asks these rather than every id. Only ids that a telegram
// carries unchanged (bits 6-4 clear): the PC side cannot address others.
extern const uint16_t ControllerIdsWorthAsking[];
extern const int ControllerIdsWorthAskingCount;

// A probe of the software number is completed by the version element.
constexpr uint16_t software_number_index = 0x0199;
constexpr uint16_t software_version_index = 0x019A;
// The identification a software number and its version make: number low
// byte, then version low byte (both taken from the high byte when both low
// bytes are 0). 0 when they make none: no version, or a result of 0 or 0x8000.
uint16_t ComposeIdentification(uint16_t number, uint16_t version);

unsigned Checksum(const ComfortTelegram& t);
bool ChecksumOk(const ComfortTelegram& t);
void SetChecksum(ComfortTelegram& t);
bool TelegramToFrame(const ComfortTelegram& t, CanFrame& f);
bool FrameToTelegram(const CanFrame& f, ComfortTelegram& t);
void MakeReply(ComfortTelegram& t, bool ok);
void MakeValueReply(ComfortTelegram& t, uint16_t value);
bool IsIdentificationQuery(const ComfortTelegram& t);
// The answer to the identification query: the value reply of identification.
void MakeIdentificationReply(ComfortTelegram& t, uint16_t identification);
RequestClass ClassifyRequest(const ComfortTelegram& t);
bool TelegramsEqual(const ComfortTelegram& a, const ComfortTelegram& b);
// Writes 24 lower-case hex digits and a zero; text holds at least 25 characters.
void TelegramToHex(const ComfortTelegram& t, char* text);
bool TelegramFromHex(const char* text, ComfortTelegram& t);
