#pragma once
// The telegram assembly of the optical interface (OpticalDriver) apart from the
// port: the read loop hands it every byte it reads and every wait that ended
// without one, each with the time on AsciiCanLine's clock, and asks it how
// long the next wait may last. Being fed from anywhere, the same assembly
// runs on the serial line and on bytes in memory with gaps of any length.
//
// Telegram boundaries come only from silence: a partial telegram is given up
// when its next byte is more than the line's byte time-out late, or when it is
// still not complete partialLimitMs after its first byte. Twelve bytes are one
// candidate as a whole; only telegrams of the PC side (see OpticalDriver) are handed
// on, the rest dropped without shifting by single bytes.
//
// The bytes gather in the driver's line, which the driver also empties after
// a send and when the port is lost; the assembly itself keeps only when the
// partial telegram began. Not thread-safe: the driver holds its line lock
// around every call.
#include <cstdint>

#include "can/ComfortTelegram.h"
#include "drivers/AsciiCanLine.h"

class OpticalTelegramAssembly {
public:
    // Longest time from the first byte of a partial telegram to its last.
    static constexpr int32_t partialLimitMs = 200;

    // The first bytes that the PC side's senders put on the line.
    static bool IsPcSideTelegram(const ComfortTelegram& telegram);

    // A byte read at nowMs. True when it completed a telegram of the PC
    // side, which is then in telegram; twelve bytes leave the line empty
    // either way.
    bool Take(AsciiCanLine& line, uint8_t byte, int32_t nowMs, ComfortTelegram& telegram);
    // A wait that ended at nowMs without a byte: an overdue partial telegram
    // is given up.
    void NoByte(AsciiCanLine& line, int32_t nowMs) const;
    // Milliseconds from nowMs that a wait for the next byte may last before
    // the partial telegram is overdue (at least 0); -1 when there is none.
    int32_t WaitMs(const AsciiCanLine& line, int32_t nowMs) const;

private:
    int32_t partialStartMs = 0;
};
