#pragma once
// The bits a classic CAN frame occupies on the wire, for the bus load: from
// the start bit to the end of the intermission that follows it, with the stuff
// bits its own content causes. An 11-bit data frame has 47 + 8 x data bytes
// bits before stuffing, a 29-bit one 67 + 8 x data bytes; a remote request
// carries no data bits. After five equal bits in a row the sender inserts
// one of the other value, from the start bit to the end of the CRC; the
// inserted bit counts towards the next run.
#include "can/CanFrame.h"

// The frame's bits on the wire: canId with id_extended / id_remote as they
// apply, length 0..8 (clamped).
int FrameBitsOnWire(const CanFrame& frame);

// The stuff bits alone.
int FrameStuffBits(const CanFrame& frame);
