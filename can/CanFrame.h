#pragma once
// The fixed-size CAN frame record and the Elster fields in its data bytes.
//
// Elster data bytes (the sender is canId):
//   byte 0   bits 7-4: receiver id bits 10-7, bits 3-0: telegram type
//   byte 1   bits 6-0: receiver id bits 6-0
//   byte 2   short form: element index (never 0xFA); extended form: 0xFA
//   byte 3-4 short form: value (big-endian); extended form: element index
//   byte 5-6 extended form: value (big-endian)
// e.g. a read of element 0x000C at 0x180 from 0x680:
//   canId 0x680, length 7, data 31 00 FA 00 0C 00 00
#include <cstdint>
#include <type_traits>

enum : uint32_t {
    id_extended = 0x80000000u,  // 29-bit identifier
    id_remote = 0x40000000u,    // remote request frame
};

enum TelegramType : uint8_t {
    tt_write = 0,
    tt_read = 1,
    tt_answer = 2,
};

constexpr uint16_t value_not_available = 0x8000;
constexpr uint16_t pc_can_id = 0x680;  // the PC side's own CAN id
// In driverFlags of a received frame: the adapter's confirmation that it put
// this program's own frame on the bus, handed back as the frame sent. The
// receiver takes the mark off before anyone else sees the frame.
constexpr uint32_t frame_own_echo = 0x80000000u;

struct CanFrame {
    uint32_t counter;      // ring sequence number; 0 for local frames
    int32_t day;           // days since 1 January 2000 (local date)
    int32_t timeOfDay;     // ms since local midnight
    uint32_t canId;        // identifier plus id_extended / id_remote
    int32_t length;        // valid data bytes, 0..8
    uint32_t driverFlags;  // USB adapter message flags, 0 otherwise
    uint8_t data[8];

    void Clear();
    bool BuildRequest(uint16_t sender, uint16_t receiver, uint16_t elementIndex);
    int ReceiverId() const;
    bool SetReceiverId(uint16_t receiver);
    // The index and the value as ReadFrameValue (FrameValue.h) finds them;
    // -1 where the frame does not carry it.
    int ElementIndex() const;
    bool SetExtendedIndex(uint16_t elementIndex);
    int Value() const;
    bool SetValue(uint16_t value);
    bool HasValue() const { return Value() != -1; }
    bool AddressesMatch(const CanFrame& other) const;
    bool SameElement(const CanFrame& other) const;
    // Called on an answer: same element, same addressing, same value as the request.
    bool ConfirmsValue(const CanFrame& request) const;
};

static_assert(sizeof(CanFrame) == 32, "CanFrame is a 32-byte record");
static_assert(std::is_trivially_copyable<CanFrame>::value, "CanFrame is copied as bytes");
static_assert(std::is_trivial<CanFrame>::value, "CanFrame is a plain record");
