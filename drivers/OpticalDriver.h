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
// after each telegram sent; lineLock guards it and the assembly. The port is
// a serial byte link: a port that hangs up is reopened as the link does it.
//
// A partial telegram is given up when its next byte is more than 50 ms late
// or when it is still not complete 200 ms after its first byte: the read
// loop feeds OpticalTelegramAssembly, which holds these rules.
#include <cstdint>

#include "drivers/AsciiCanLine.h"
#include "drivers/ByteLink.h"
#include "drivers/CanDriver.h"
#include "drivers/SerialByteLink.h"
#include "platform/Mutex.h"
#include "drivers/OpticalTelegramAssembly.h"

class OpticalDriver final : public CanDriver, private LineHooks {
public:
    OpticalDriver();
    ~OpticalDriver() override;

    // Configures and opens the port; nothing is sent. A failure is the
    // port's (see SerialPort::Open).
    Status Open(const char* device) override;
    // Closes the port (see SerialPort::Close).
    void Close() override;
    bool IsOpen() override;
    // One received telegram of the PC side in telegram; blocks until one is
    // complete, the idle limit passes or CancelReceive (then false).
    bool ReceiveTelegram(ComfortTelegram& telegram);
    // One received telegram as a frame; a telegram that makes no frame gives
    // a frame of length 0 (still true).
    bool ReceiveFrame(CanFrame& frame) override;
    // The frame as a telegram; false (nothing sent) when it makes none.
    bool SendFrame(const CanFrame& frame) override;
    // Writes the 12 bytes as they are, then drops any partial telegram
    // received so far.
    bool SendTelegram(const ComfortTelegram& telegram) override;
    void CancelReceive() override;

    SerialByteLink& Link() { return link; }
    // Bytes of the partial telegram received so far.
    int LineLength();
    // Drops the partial telegram received so far.
    void ClearLine();

    // The first bytes that the PC side's senders put on the line.
    static bool IsPcSideTelegram(const ComfortTelegram& telegram);

    // Longest time from the first byte of a partial telegram to its last.
    static constexpr int32_t partialLimitMs = OpticalTelegramAssembly::partialLimitMs;

private:
    bool TakeByte(int byte) override;
    int PartialWaitMs() override;
    void NoByte() override;
    void Broken() override { ClearLine(); }
    // Nothing to set up: the interface has no command set.
    bool SetUp() override { return true; }
    void Restart() override;

    SerialByteLink link{SerialByteLink::opticalInterface};
    Mutex lineLock;
    AsciiCanLine line GUARDED_BY(lineLock);
    OpticalTelegramAssembly assembly GUARDED_BY(lineLock);
    // The telegram the receive thread fills (receive thread only).
    ComfortTelegram* receiving = nullptr;
};
