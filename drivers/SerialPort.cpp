#include "drivers/SerialPort.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "can/TextReaders.h"
#include "platform/SystemError.h"

bool SerialDevicePath(const char* name, int number, char* path, int pathSize)
{
    if (path == nullptr || pathSize <= 0) {
        return false;
    }
    path[0] = '\0';
    int written = 0;
    if (name != nullptr && name[0] != '\0') {
        int64_t n = 0;
        const char* cursor = name + 3;
        if (IsComPortName(name) && ReadNumber(cursor, n) && n >= 1 && n <= 15) {
            written = std::snprintf(path, pathSize, "/dev/ttyS%d", static_cast<int>(n - 1));
        } else {
            written = std::snprintf(path, pathSize, "%s", name);
        }
    } else if (number >= 1 && number <= 15) {
        written = std::snprintf(path, pathSize, "/dev/ttyS%d", number - 1);
    } else {
        return false;
    }
    if (written < 0 || written >= pathSize) {
        path[0] = '\0';
        return false;
    }
    return true;
}

bool IsComPortName(const char* text)
{
    return text != nullptr && std::strlen(text) > 3 && strncasecmp(text, "com", 3) == 0;
}

SerialPort::SerialPort()
{
    std::memset(receiveBuffer, 0, sizeof receiveBuffer);
    std::memset(portName, 0, sizeof portName);
}

SerialPort::~SerialPort()
{
    Close();
}

bool SerialPort::Open()
{
    lastOpenFailure = 0;
    return OpenPort(true);
}

bool SerialPort::Reopen()
{
    {
        MutexLock guard(deviceLock);
        // The device is gone: neither the modem lines nor the close can be
        // expected to succeed, and saying so would only repeat the loss.
        serialDevice.Close();
    }
    return OpenPort(false);
}

bool SerialPort::OpenPort(bool report)
{
    receiveCount = 0;
    receivePosition = 0;
    if (IsOpen()) {
        Close();
    }
    char path[portNameSize + 16];
    if (!SerialDevicePath(portName, portNumber, path, sizeof path)) {
        return false;
    }
    MutexLock guard(deviceLock);
    int err = serialDevice.Open(path);
    if (err != 0) {
        if (report || err != lastOpenFailure) {
            ReportSystemError(err);
        }
        lastOpenFailure = err;
        return false;
    }
    if (!ApplySettingsLocked()) {
        serialDevice.Close();
        return false;
    }
    lastOpenFailure = 0;
    return true;
}

void SerialPort::Close()
{
    MutexLock guard(deviceLock);
    if (!IsOpen()) {
        return;
    }
    int err = serialDevice.SetModemLines(false, false);
    if (err != 0) {
        ReportSystemError(err);
    }
    err = serialDevice.Close();
    if (err != 0) {
        ReportSystemError(err);
    }
}

bool SerialPort::ApplySettings()
{
    MutexLock guard(deviceLock);
    return ApplySettingsLocked();
}

bool SerialPort::ApplySettingsLocked()
{
    if (!IsOpen()) {
        return true;
    }
    SerialLineSettings settings;
    settings.baudRate = baudRate;
    settings.byteSize = byteSize;
    settings.parity = parity;
    settings.stopBits = stopBits;
    int err = serialDevice.ApplyLine(settings);
    if (err == 0) {
        // DTR code 2 (handshake) has no counterpart here; the line is held on.
        err = serialDevice.SetModemLines((dtrControl & 3) != 0, rtsOn);
    }
    if (err != 0) {
        ReportSystemError(err);
        return false;
    }
    return true;
}

int SerialPort::WaitForByte(const WakeEvent* wake, int timeoutMs)
{
    if (receivePosition < receiveCount) {
        return receiveBuffer[receivePosition++];
    }
    receiveCount = 0;
    receivePosition = 0;
    if (!IsOpen()) {
        return comm_no_byte;
    }
    // Only the receive thread replaces the descriptor, so the wait needs no lock.
    WaitResult waited = serialDevice.WaitForInput(wake, timeoutMs);
    if (waited == WaitResult::timedOut || waited == WaitResult::woken) {
        return comm_no_byte;
    }
    if (waited == WaitResult::hangUp) {
        return comm_port_lost;
    }
    unsigned errors = 0;
    if (serialDevice.FetchLineErrors(errors) != 0) {
        return comm_port_lost;
    }
    if (errors != 0) {
        // The bytes that came with the errors are read on the next call.
        return comm_no_byte | static_cast<int>(errors);
    }
    int count = 0;
    if (serialDevice.ReadAvailable(receiveBuffer, receiveBufferSize, count) != 0) {
        return comm_port_lost;
    }
    if (count == 0) {
        // Readable yet empty: the system has cut a hung-up device off.
        return comm_port_lost;
    }
    receiveCount = count;
    return receiveBuffer[receivePosition++];
}

bool SerialPort::Write(const void* bytes, int count)
{
    if (bytes == nullptr || count < 1) {
        return false;
    }
    MutexLock guard(deviceLock);
    if (!IsOpen()) {
        return false;
    }
    int written = 0;
    int err = serialDevice.Write(static_cast<const uint8_t*>(bytes), count, writeTimeoutMs, written);
    if (err != 0) {
        ReportSystemError(err);
    }
    return written == count;
}

void SerialPort::SetPortNumber(int number)
{
    Close();
    if (number >= 0 && number <= 15) {
        portNumber = number;
    }
}

void SerialPort::SetPortName(const char* name)
{
    if (name == nullptr) {
        portName[0] = '\0';
        return;
    }
    size_t length = std::strlen(name);
    if (length < static_cast<size_t>(portNameSize) - 1) {
        std::memcpy(portName, name, length + 1);
    }
}

void SerialPort::SetBaudRate(int rate)
{
    Close();
    baudRate = rate;
}

void SerialPort::SetParity(int code)
{
    parity = code;
    ApplySettings();
}

void SerialPort::SetStopBits(int code)
{
    stopBits = code;
    ApplySettings();
}

void SerialPort::SetDtrControl(uint8_t code)
{
    dtrControl = code;
    ApplySettings();
}

void SerialPort::SetRtsControl(bool on)
{
    rtsOn = on;
    ApplySettings();
}
