#pragma once
// What a frame on the bus says, as the monitor shows it: the Elster telegram
// it carries (sender, receiver, type, element, value text), or, for a frame
// that carries none, the frame as it stands (identifier and data bytes).
//
// A frame is a telegram when its identifier (the sender) has 11 bits, it is
// neither a remote request nor an error frame, and it carries an element's
// whole value (ReadFrameValue): 7 bytes in the extended form, at least 5 in
// the short form. A frame cut before its value is shown raw:
//
//   180#6201FA000C0032   0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0
//   301#3100FA000C0000   0x301 -> 0x180  read  AUSSENTEMP (0x000c)
//   180#620100           raw  0x180  [3]  62 01 00
//   180#6201FA000C       raw  0x180  [5]  62 01 fa 00 0c
//   12345678#0102        raw  0x12345678  [2]  01 02
//   123#R                raw  0x123  [0]  remote request
//   20000004#0000080000000000
//                        raw  error frame 0x00000004  [8]  00 00 08 00 00 00 00 00
//
// A read carries no value worth showing (its value bytes are whatever the
// asker left there), so its line ends with the element; every other type
// shows the value text of the element's type, as read and decode show it.
#include <cstdint>
#include <set>
#include <string>

#include "can/CanFrame.h"

struct FrameDescription {
    // The frame as it came.
    uint32_t id = 0;  // without the flags
    bool extendedId = false;
    bool remote = false;
    bool errorFrame = false;  // id holds the error class bits
    int length = 0;           // 0..8
    uint8_t data[8] = {};

    // The telegram; the fields below hold only when telegram is true.
    bool telegram = false;
    uint16_t sender = 0;
    uint16_t receiver = 0;
    uint8_t type = 0;           // the low nibble of byte 0: tt_write, tt_read, tt_answer or another
    bool extendedForm = false;  // byte 2 is 0xFA: index in bytes 3-4
    uint16_t index = 0;
    uint16_t value = 0;     // as carried, for a read too
    std::string element;    // the element's name, "?" when the table has none
    std::string valueText;  // empty for a read
};

// errorFrame: the frame is the kernel's error frame (canId holds the class).
FrameDescription DescribeFrame(const CanFrame& frame, bool errorFrame = false);

// The line of a frame without its time: the telegram or the raw form above.
// With raw, the raw form for every frame.
std::string FrameSummary(const FrameDescription& frame, bool raw = false);
// "0x180"; 8 digits for a 29-bit identifier and an error frame's class:
// "0x12345678".
std::string FrameIdText(const FrameDescription& frame);
// The data bytes as lower-case hex pairs with spaces; "" for none.
std::string FrameDataText(const FrameDescription& frame);
// "write", "read", "answer"; "unknown(N)" for any other type number.
std::string TelegramTypeText(uint8_t type);

// The local time of day of a time stamp (seconds since the epoch and
// microseconds) to the millisecond: "12:00:01.204".
std::string LocalTimeOfDayText(int64_t seconds, int32_t microseconds);

// The value text of the element's type; the default type for an unknown index.
std::string ValueText(uint16_t index, uint16_t value);
// The name of the element of that index, or "?" when the table has none.
std::string ElementName(uint16_t index);

// Which frames a monitor keeps: empty sets keep everything. A telegram is
// kept when its sender or receiver is one of the controllers and its index
// one of the indices; a frame that is no telegram when its 11-bit identifier
// is one of the controllers and no indices are asked for.
struct FrameFilter {
    std::set<uint16_t> controllers;
    std::set<uint16_t> indices;

    bool Keeps(const FrameDescription& frame) const;
};
