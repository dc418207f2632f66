#pragma once
// The message record that the USB CAN adapter's CANAL library fills on
// receive and takes on send: 28 bytes, little-endian, written and read byte
// by byte so that no compiler padding or host byte order can creep in.
//
//   offset  size  content
//    0      4     flags            <-> CanFrame::driverFlags
//    4      4     object id        0 on send, ignored on receive
//    8      4     CAN identifier   <-> CanFrame::canId (flag bits as they are)
//   12      1     data byte count  <-> CanFrame::length
//   13      8     data bytes
//   21      3     padding          0
//   24      4     time stamp       0 on send, ignored on receive
#include <array>
#include <cstdint>

#include "can/CanFrame.h"

constexpr int canalMessageSize = 28;
using CanalMessage = std::array<uint8_t, canalMessageSize>;

// The record for sending a frame: flags, identifier, the low 8 bits of the
// length as the count and the first min(length, 8) data bytes; every other
// byte 0.
CanalMessage CanalMessageFromFrame(const CanFrame& frame);

// Fills driverFlags, canId, length and data of a frame from a received
// record; the other fields are left alone. A record can claim more than the
// 8 data bytes a CAN frame carries: then 8 bytes are copied and the length
// is limited to 8, so no consumer ever reads past the data array.
void FrameFromCanalMessage(const CanalMessage& message, CanFrame& frame);
