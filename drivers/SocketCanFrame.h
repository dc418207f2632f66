#pragma once
// The kernel's 16-byte classic CAN frame record and the frame record, one to
// one, plus what an error frame says about the bus. No system calls: the
// receive path and the fuzz target share it.
//
// Record: identifier word (host order; bit 31 extended, bit 30 remote,
// bit 29 error frame), length byte, three unused bytes, eight data bytes.
#include <cstdint>

#include "can/CanFrame.h"

// The controller's standing on the bus as error frames report it.
enum class CanBusState {
    active,     // error active: the normal state
    warning,    // an error counter passed the warning level
    passive,    // error passive
    busOff,     // off the bus: nothing can be sent
    restarted,  // back on the bus after bus-off, not yet reported active
};

// What one record held.
enum class CanRecordKind {
    frame,     // a data or remote frame: stored in the frame record
    error,     // an error frame: the bus state it reports, if any
    rejected,  // not a classic frame (short record, length above 8)
};

struct CanRecordContent {
    CanRecordKind kind = CanRecordKind::rejected;
    // For an error frame that reports a state: that state.
    bool reportsState = false;
    CanBusState state = CanBusState::active;
};

constexpr int canRecordSize = 16;

// Reads one record of `size` bytes. A data or remote frame fills canId (with
// id_extended / id_remote), length and data; the other fields of frame are
// left as they were. Error frames leave frame untouched.
CanRecordContent DecodeCanRecord(const uint8_t* record, int size, CanFrame& frame);

// The record for a frame: false for a length outside 0..8.
bool EncodeCanRecord(const CanFrame& frame, uint8_t (&record)[canRecordSize]);

// The state an error frame's classes and controller byte report; false when
// it reports none (an unacknowledged send, a time-out, a protocol error).
// Bus-off wins over a restart, a restart over the controller byte, and
// within that byte passive over warning over active.
bool BusStateOfError(uint32_t errorClasses, uint8_t controllerByte, CanBusState& state);

// The console text of a state ("bus error warning", "bus off", ...).
const char* BusStateText(CanBusState state);
