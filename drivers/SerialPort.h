#pragma once
// The serial port under the two serial drivers: opened by name or number,
// always in raw mode, read one byte at a time from a small buffer that one
// read() refills after a blocking wait for input, written with a bounded wait.
//
// Device names: a name starting with "/" is the device file itself
// (/dev/ttyUSB0, /dev/pts/3, /dev/serial/by-id/...); "comN" with N from 1 to
// 15 (any letter case) is /dev/ttyS(N-1); any other name is opened as it
// stands. Without a name, port number N (1..15) is /dev/ttyS(N-1).
//
// WaitForByte runs on the receive thread while Write runs on a sending
// thread; they share only the open serialDevice. deviceLock keeps a write off the
// device while the receive thread drops or reopens it after a hang-up (the
// wait itself holds no lock). Open, Close and the setters are otherwise
// called while neither path is in progress.
#include <cstdint>

#include "platform/Mutex.h"
#include "platform/SerialDevice.h"
#include "platform/Status.h"
#include "platform/WakeEvent.h"

// ReadByte result when no byte is waiting; line errors come or-ed with le_* bits.
constexpr int comm_no_byte = 0x1000;
// WaitForByte result when the port hung up or failed (a pulled USB adapter,
// a closed pseudo-terminal master): nothing more will come from it.
constexpr int comm_port_lost = 0x4000;

class SerialPort {
public:
    SerialPort();
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the named or numbered port and puts it into raw mode with the
    // stored settings; Ok only when it is open and configured. A failure's
    // text is the system's line for it (see SystemErrorLine); with no name
    // and no number there is nothing to open: StatusCode::invalid, no text.
    // Prints nothing.
    Status Open();
    // Drops DTR and RTS and closes the port; nothing when it is closed.
    // A failure of either is printed.
    void Close();
    bool IsOpen() const { return serialDevice.IsOpen(); }
    // Writes the stored settings into the open port; Ok without effect when
    // closed. Prints nothing.
    Status ApplySettings();

    // The next received byte 0..255. With the buffer empty, blocks until
    // input arrives, wake (may be null) is signalled or timeoutMs passes
    // (0: just look), then refills the buffer with one read(). Results
    // besides a byte: comm_no_byte when none came (also for a closed port);
    // comm_no_byte | le_* bits when the line reported errors since the last
    // refill; comm_port_lost when the port hung up or a read failed.
    int WaitForByte(const WakeEvent* wake, int timeoutMs);
    // WaitForByte without waiting.
    int ReadByte() { return WaitForByte(nullptr, 0); }
    // Reopens the port after it was lost: the old descriptor is dropped
    // without touching the modem lines, then as Open. repeated tells a
    // failure of the open itself with the same error as the previous failed
    // reopen, which a caller that retries every few seconds need not tell
    // again.
    Status Reopen(bool& repeated);
    // Writes count bytes within 1000 ms; true when all of them went out.
    bool Write(const void* bytes, int count);

    // Closes the port; keeps number only when it lies in 0..15.
    void SetPortNumber(int number);
    // nullptr empties the name; a text that does not fit is ignored.
    void SetPortName(const char* name);
    // Closes the port, then stores the rate.
    void SetBaudRate(int rate);
    void SetParity(int code);
    void SetStopBits(int code);
    // 0 off, 1 on, 2 handshake (held on: the line has no DTR handshake here).
    void SetDtrControl(uint8_t code);
    void SetRtsControl(bool on);

    int PortNumber() const { return portNumber; }
    const char* PortName() const { return portName; }
    int BaudRate() const { return baudRate; }
    int Parity() const { return parity; }
    int StopBits() const { return stopBits; }

    static constexpr int receiveBufferSize = 100;
    static constexpr int portNameSize = 128;
    static constexpr int writeTimeoutMs = 1000;

protected:
    int portNumber = 0;
    int baudRate = 4800;
    int parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int byteSize = 8;
    int stopBits = 0;  // 0 one, 1 one and a half, 2 two
    uint8_t dtrControl = 0;
    bool rtsOn = false;

private:
    // Open's work. openError: the error number when the open of the device
    // itself failed, else 0.
    Status OpenPort(int& openError);
    Status ApplySettingsLocked() REQUIRES(deviceLock);
    // A setter's ApplySettings: it has no result to hand on, so a failure
    // is printed here.
    void ApplyAndReport();

    uint8_t receiveBuffer[receiveBufferSize];
    int receiveCount = 0;
    int receivePosition = 0;
    int lastOpenFailure = 0;  // of the open itself, since the last success or Open
    char portName[portNameSize];
    // The descriptor against a concurrent write. The wait for input does
    // without it: only the receive thread replaces the descriptor.
    Mutex deviceLock;
    SerialDevice serialDevice;
};

// The device file for a port name and number by the rules above; false (and
// path empty) when there is nothing to open. path holds pathSize characters.
bool SerialDevicePath(const char* name, int number, char* path, int pathSize);
// A serial port by its familiar name: "com" in any case and more than 3 characters.
bool IsComPortName(const char* text);
