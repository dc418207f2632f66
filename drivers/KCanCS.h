#pragma once
// The optical service interface of a controller, as PC software meets it:
// 12-byte interface telegrams as raw bytes at 2400 baud, 8 data bits, even
// parity, two stop bits. There is no adapter and no command set; telegram
// boundaries come only from silence on the line.
//
// Only telegrams of the PC side are delivered: a correct checksum and a
// first byte of 0x0D, 0x0E or 0x0F (the high bits of the PC side's ids).
// Everything else is dropped, above all the line's echo of the answers sent
// here (they start lower, or with 0x55 or 0xAA), so an echoing line cannot
// make the simulator answer itself.
//
// The receive thread fills the line while the sending thread empties it
// after each telegram sent; lineLock guards it. idlePolls is the receive
// thread's alone.
#include <cstdint>

#include "drivers/KCanCommDriver.h"

class KCanCS : public KCanCommDriver {
public:
    KCanCS();
    ~KCanCS() override;

    // Configures and opens the port; nothing is sent.
    bool Open(const char* device) override;
    // One received telegram of the PC side in telegram; false after an idle
    // pause of about 1 ms when none was complete.
    virtual bool ReceiveTelegram(ComfortTelegram& telegram);
    // One received telegram as a frame; a telegram that makes no frame gives
    // a frame of length 0 (still true).
    bool ReceiveFrame(KCanFrame& frame) override;
    // The frame as a telegram; false (nothing sent) when it makes none.
    bool SendFrame(const KCanFrame& frame) override;
    // Writes the 12 bytes as they are, then drops any partial telegram
    // received so far.
    bool SendTelegram(const ComfortTelegram& telegram) override;

    // The first bytes that the PC side's senders put on the line.
    static bool IsPcSideTelegram(const ComfortTelegram& telegram);

    // Polls without a byte after which a partial telegram is given up.
    static constexpr uint32_t maxIdlePolls = 200;

private:
    uint32_t idlePolls = 0;
};
