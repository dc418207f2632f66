#pragma once
// The serial port under the two serial drivers: opened by name or number,
// always in raw mode, read one byte at a time from a small buffer refilled
// without blocking, written with a bounded wait.
//
// Device names: a name starting with "/" is the device file itself
// (/dev/ttyUSB0, /dev/pts/3, /dev/serial/by-id/...); "comN" with N from 1 to
// 15 (any letter case) is /dev/ttyS(N-1); any other name is opened as it
// stands. Without a name, port number N (1..15) is /dev/ttyS(N-1).
//
// ReadByte runs on the receive thread while Write runs on a sending thread;
// they share only the open device. Open, Close and the setters are called
// while neither is in progress.
#include <cstdint>

#include "platform/SerialDevice.h"

// ReadByte result when no byte is waiting; line errors come or-ed with le_* bits.
constexpr int comm_no_byte = 0x1000;

class KComm {
public:
    KComm();
    virtual ~KComm();
    KComm(const KComm&) = delete;
    KComm& operator=(const KComm&) = delete;

    // Opens the named or numbered port and puts it into raw mode with the
    // stored settings; true only when it is open and configured.
    bool Open();
    // Drops DTR and RTS and closes the port; nothing when it is closed.
    void Close();
    bool IsOpen() const { return device.IsOpen(); }
    // Writes the stored settings into the open port; true without effect when closed.
    bool ApplySettings();

    // The next received byte 0..255; comm_no_byte when none is waiting;
    // comm_no_byte | le_* bits when the line reported errors since the last refill.
    int ReadByte();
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
    int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int byteSize = 8;
    int stopBits = 0;  // 0 one, 1 one and a half, 2 two
    uint8_t dtrControl = 0;
    bool rtsOn = false;

private:
    // Reports a failure of the receive path once, not on every poll of a port
    // that keeps failing (a pulled USB adapter); a success re-arms the report.
    void ReportReadFailure(int code);

    uint8_t receiveBuffer[receiveBufferSize];
    int receiveCount = 0;
    int receivePosition = 0;
    int lastReadFailure = 0;
    char portName[portNameSize];
    SerialDevice device;
};

// The device file for a port name and number by the rules above; false (and
// path empty) when there is nothing to open. path holds pathSize characters.
bool SerialDevicePath(const char* name, int number, char* path, int pathSize);
// A serial port by its familiar name: "com" in any case and more than 3 characters.
bool IsComPortName(const char* text);
