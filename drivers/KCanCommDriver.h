#pragma once
// A CAN driver on a serial port: the port itself, and the assembly of
// received bytes into a line with a 50 ms limit on the gap between two bytes.
// Both serial drivers (the ASCII CAN adapter and the optical interface) build
// on it; on its own it carries no traffic.
//
// The receive thread fills the line (ReadLineByte) while a sending thread
// empties it after each send; lineLock guards the line and everything the
// two paths share in it.
#include <cstdint>
#include <mutex>

#include "drivers/KAsciiCanLine.h"
#include "drivers/KCanDriver.h"
#include "drivers/KComm.h"

class KCanCommDriver : public KComm, public KCanDriver {
public:
    KCanCommDriver();
    ~KCanCommDriver() override;

    // Open is KCanDriver's (it only stores the device text); the concrete
    // drivers configure and open the port in theirs.
    using KCanDriver::Open;
    void Close() override;
    bool IsOpen() override;
    bool ReceiveFrame(KCanFrame& frame) override;
    bool ReadFrame(KCanFrame& frame) override;
    bool SendFrame(const KCanFrame& frame) override;
    bool SendTelegram(const ComfortTelegram& telegram) override;

    // One step of line assembly: a received byte that has been stored in the
    // line (0..255); comm_no_byte when none was waiting (after a 1 ms pause
    // when the line is empty); lineFull when the line already held 126 bytes
    // (emptied, byte dropped); comm_no_byte | le_* bits after a line error
    // (line emptied). A partial line whose next byte is overdue is dropped.
    int ReadLineByte();

    static constexpr int lineFull = KAsciiCanLine::lineFull;
    // The port's "no byte" passes straight into the line assembly.
    static_assert(comm_no_byte == KAsciiCanLine::noByte, "one no-byte value for port and line");

    // Bytes of the partial line received so far.
    int LineLength();
    int32_t ByteTimeout();
    void SetByteTimeout(int32_t ms);

protected:
    // Stores the device text, and when it names a "comN" port takes N as the
    // port number, as the serial drivers do before opening the port.
    void TakeDeviceText(const char* device);
    void ClearLine();

    std::mutex lineLock;
    KAsciiCanLine line;  // guarded by lineLock
};
