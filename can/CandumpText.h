#pragma once
// The text lines that candump (can-utils) writes for classic CAN frames,
// read back into frames, and its log line written for one.
//
// Forms read (the interface name is any word without spaces):
//   log, candump -l:
//     (1700000000.123456) can0 180#6201FA000C0032
//     (1700000000.123456) can0 12345678#R          a 29-bit remote request
//     (1700000000.123456) can0 180#R3              one with its length
//     (1700000000.123456) can0 180#6201FA000C0032 R  candump -x: R or T
//   screen, candump:
//       can0  180   [7]  62 01 FA 00 0C 00 32
//       can0  180   [0]  remote request
//   screen with a time stamp in front, candump -ta / -td / -tz:
//      (1700000000.123456)  can0  180   [7]  62 01 FA 00 0C 00 32
// An identifier of 3 hex digits is an 11-bit one (at most 7FF), one of 8
// digits a 29-bit one; an 8-digit identifier with bit 29 set is the
// kernel's error frame (its class in the identifier, details in the data).
// The log form's bytes may be split by dots (cansend's way of writing
// them). The screen form may end in candump -a's ASCII column ('...') or
// in candump -e's ERRORFRAME explanation. A time stamp is seconds, a dot and
// 1 to 9 digits of a second; what it counts from (the epoch, the previous
// line, the first line) is the writer's choice. CAN FD lines (##, [12] and
// above) and every other text are not read.
#include <cstdint>
#include <string>
#include <string_view>

#include "can/CanFrame.h"

enum class CandumpLineKind {
    frame,       // a frame was read
    blank,       // nothing but white space: not counted as a fault
    unreadable,  // fits none of the forms
};

struct CandumpRecord {
    // canId with id_extended / id_remote as they apply; length, data. Counter
    // and times of day are 0: the line's own time is below.
    CanFrame frame{};
    // The identifier carries the error flag: frame.canId holds the error
    // class bits (without the flag), frame.data the details.
    bool errorFrame = false;
    bool hasTime = false;
    int64_t seconds = 0;
    int32_t microseconds = 0;  // 0..999999; digits beyond the sixth are dropped
    std::string interfaceName;
};

CandumpLineKind ReadCandumpLine(std::string_view line, CandumpRecord& record);

// The log form (candump -l) of a record: "(SECONDS.MICROSECONDS) IF ID#DATA",
// or without the time when the record has none.
std::string CandumpLogLine(const CandumpRecord& record);

// The error flag of an 8-digit identifier.
constexpr uint32_t candumpErrorFlag = 0x20000000u;
