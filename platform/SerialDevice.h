#pragma once
// One serial device file (a UART, a USB serial bridge or a pseudo-terminal)
// driven through termios: always raw, reads that never block; the one wait
// for input is WaitForInput (poll() with a time-out and a wake event), and a
// write waits only as long as its time-out. Opening and setting the line
// answer a Status (its text the system's line for the error, see
// SystemErrorLine); the other operations answer 0 or the system's error
// number. Reporting is left to the caller.
#include <atomic>
#include <cstdint>

#include "platform/Status.h"
#include "platform/WakeEvent.h"

// Line errors reported by FetchLineErrors, as bits.
enum : unsigned {
    le_rxover = 0x01,   // input buffer overflow (the driver ran out of room)
    le_overrun = 0x02,  // the UART received a byte before the last was taken
    le_parity = 0x04,   // parity error
    le_frame = 0x08,    // framing error (missing stop bit)
    le_break = 0x10,    // break condition on the line
};

// Line settings in the codes the serial layer above uses.
struct SerialLineSettings {
    int baudRate = 4800;
    int byteSize = 8;  // data bits, 5 to 8
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int stopBits = 0;  // 0 one, 1 one and a half (taken as two), 2 two
};

// True when path (symlinks followed) names an existing character device.
bool IsCharacterDevice(const char* path);

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens an existing device for reading and writing, not as the
    // controlling terminal, non-blocking and (where the device allows it)
    // exclusive, and reads its current line settings. Input that was
    // waiting from before is discarded. A device that is not there fails
    // with StatusCode::noDevice, any other failure with StatusCode::ioError.
    Status Open(const char* path);
    // Closes the device; nothing when it is not open.
    int Close();
    bool IsOpen() const { return fd != -1; }

    // Raw mode (no echo, no line editing, no character translation, no
    // software or hardware flow control) with the given speed, data bits,
    // parity and stop bits; parity errors are checked when parity is used.
    // A speed that termios cannot express fails with StatusCode::invalid
    // and EINVAL. A pseudo-terminal accepts the call but keeps 8 data bits
    // without parity.
    Status ApplyLine(const SerialLineSettings& settings);

    // Raises or drops DTR and RTS. A device without modem-control lines
    // (a pseudo-terminal, many USB bridges) answers Ok: there is nothing to set.
    Status SetModemLines(bool dtr, bool rts);

    // The line errors that happened since the previous call, from the
    // driver's error counters. A device that keeps no counters (a
    // pseudo-terminal) always reports none.
    int FetchLineErrors(unsigned& bits);

    // Blocks in poll() until input is waiting, the device hangs up or fails,
    // wake (may be null) is signalled, or timeoutMs passes (0: just look).
    // Input that arrived before a hang-up is reported as ready first. A
    // device that is not open answers hangUp.
    WaitResult WaitForInput(const WakeEvent* wake, int timeoutMs) const;

    // One read() of up to size bytes of what has already arrived; returns at
    // once, count 0 when nothing is waiting. A device that has hung up gives
    // an error (EIO) or, when the system has already cut the file off, a
    // count of 0 although WaitForInput said ready.
    int ReadAvailable(uint8_t* buffer, int size, int& count);

    // Writes count bytes, waiting at most timeoutMs for the device to take
    // them; ETIMEDOUT when it did not. written tells how many it took.
    int Write(const uint8_t* data, int count, int timeoutMs, int& written);

private:
    struct ErrorCounts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    };

    int ReadCounts(ErrorCounts& counts);

    // Atomic: the receive thread replaces it after a hang-up while other
    // threads may ask IsOpen (writes are kept apart by the caller's lock).
    std::atomic<int> fd{-1};
    bool countsErrors = false;  // the device answers the counter request
    ErrorCounts lastCounts;
};
