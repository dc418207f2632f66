#pragma once
// One frame as the raw mode of the socketcand protocol sends it:
//   " < frame 180 1700000000.123456 6201FA000C0032 >"
// The identifier is 3 hex digits for an 11-bit id and 8 for a 29-bit one
// (clients tell the two apart by the length), the time is the wall clock's
// seconds and microseconds, the data hex bytes without spaces; single spaces
// separate the fields, so a frame without data ends "...000000  >". The space
// in front is for python-can 4.1, which drops the character after the last
// whole message of each read: when a read ends inside a message, that space is
// what it drops. No other client minds it.
#include <cstdint>
#include <string>

#include "can/CanFrame.h"

std::string MonitorFrameMessage(const CanFrame& frame, int64_t seconds, int32_t microseconds);
