/*
 * Turns a port name or number into a device path, opens and configures that device, and moves
 * bytes through it. Setters store their value first; OpenPort applies all the stored settings
 * together once the device is open. WaitForByte serves bytes from a buffer and touches the device
 * only when that is empty. Failures reach the caller as a Status or a result code, while Close,
 * Write and the line setters print theirs.
 */
#include "drivers/SerialPort.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "can/TextReaders.h"
#include "platform/Console.h"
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
        // "COM3" gives /dev/ttyS2, as the device files count from 0. "com16" is out of range and
        // is used unchanged as a path.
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
    // snprintf returns the length the whole text needs, so a value of pathSize or more means it
    // was cut. A cut path could name another device, so it is emptied.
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

Status SerialPort::Open()
{
    int openError = 0;
    const Status opened = OpenPort(openError);
    // Remembered so that a first Reopen failing with the same error already counts as repeated.
    lastOpenFailure = openError;
    return opened;
}

Status SerialPort::Reopen(bool& repeated)
{
    {
        // The guard's scope ends before OpenPort, which takes deviceLock itself.
        MutexLock guard(deviceLock);
        // The device is gone: neither the modem lines nor the close can be
        // expected to succeed, and saying so would only repeat the loss.
        serialDevice.Close();
    }
    int openError = 0;
    const Status reopened = OpenPort(openError);
    // Compared before the new error is stored. With no earlier failure, error 2 gives false the
    // first time and true the next. A failure without an open error, such as refused settings, is
    // never repeated and leaves the remembered error as it was.
    repeated = openError != 0 && openError == lastOpenFailure;
    if (reopened.IsOk()) {
        lastOpenFailure = 0;
    } else if (openError != 0) {
        lastOpenFailure = openError;
    }
    return reopened;
}

Status SerialPort::OpenPort(int& openError)
{
    openError = 0;
    // Bytes left from the previous connection must not be delivered as input of the new one.
    receiveCount = 0;
    receivePosition = 0;
    // Close takes deviceLock itself, so this comes before the guard below.
    if (IsOpen()) {
        Close();
    }
    char path[portNameSize + 16];
    if (!SerialDevicePath(portName, portNumber, path, sizeof path)) {
        return Status::Failure(StatusCode::invalid, std::string());
    }
    MutexLock guard(deviceLock);
    Status opened = serialDevice.Open(path);
    if (!opened.IsOk()) {
        openError = opened.SystemError();
        return opened;
    }
    Status applied = ApplySettingsLocked();
    if (!applied.IsOk()) {
        // A port that refuses its settings is not left open. openError stays 0 here, because the
        // open itself succeeded.
        serialDevice.Close();
        return applied;
    }
    return Status::Ok();
}

void SerialPort::Close()
{
    MutexLock guard(deviceLock);
    if (!IsOpen()) {
        return;
    }
    // The lines can only be dropped while the descriptor is open, so this precedes the close. If
    // it fails, the error is printed and the port is closed all the same.
    const Status lines = serialDevice.SetModemLines(false, false);
    if (!lines.IsOk()) {
        ReportSystemError(lines.SystemError());
    }
    int err = serialDevice.Close();
    if (err != 0) {
        ReportSystemError(err);
    }
}

Status SerialPort::ApplySettings()
{
    MutexLock guard(deviceLock);
    return ApplySettingsLocked();
}

Status SerialPort::ApplySettingsLocked()
{
    if (!IsOpen()) {
        // Lets the setters run before the port is open: they store the value and OpenPort applies
        // it.
        return Status::Ok();
    }
    SerialLineSettings settings;
    settings.baudRate = baudRate;
    settings.byteSize = byteSize;
    settings.parity = parity;
    settings.stopBits = stopBits;
    Status applied = serialDevice.ApplyLine(settings);
    if (applied.IsOk()) {
        // DTR code 2 (handshake) has no counterpart here; the line is held on.
        applied = serialDevice.SetModemLines((dtrControl & 3) != 0, rtsOn);
    }
    return applied;
}

int SerialPort::WaitForByte(const WakeEvent* wake, int timeoutMs)
{
    // Buffered bytes go out first, without a wait or a look at the device. One read of 12 bytes
    // thus serves 12 calls, and a hang-up is noticed only after the last of them.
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
    // Line errors are fetched before the read, so the caller hears of them first and can drop its
    // partial line before the bytes arrive.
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
    // Held for the whole write, so a Reopen on the receive thread waits until the write has ended
    // before it drops the descriptor.
    MutexLock guard(deviceLock);
    if (!IsOpen()) {
        return false;
    }
    int written = 0;
    int err = serialDevice.Write(static_cast<const uint8_t*>(bytes), count, writeTimeoutMs, written);
    if (err != 0) {
        ReportSystemError(err);
    }
    // A write cut short gives false, although some of its bytes may already be on the line.
    return written == count;
}

void SerialPort::SetPortNumber(int number)
{
    // Closes even when the number is then refused. 0 is accepted, but SerialDevicePath finds no
    // device for it.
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
    // The longest name taken is 126 characters; a longer one leaves the previous name in force.
    if (length < static_cast<size_t>(portNameSize) - 1) {
        std::memcpy(portName, name, length + 1);
    }
}

void SerialPort::SetBaudRate(int rate)
{
    // With the port closed, the new rate takes effect at the next open, and setters called before
    // then only store their values.
    Close();
    baudRate = rate;
}

void SerialPort::ApplyAndReport()
{
    // A failure is printed but not undone: the new value stays stored and is tried again at the
    // next open.
    const Status applied = ApplySettings();
    if (!applied.IsOk()) {
        ConsolePrint(Priority::error, "%s\n", applied.Text().c_str());
    }
}

void SerialPort::SetParity(int code)
{
    parity = code;
    ApplyAndReport();
}

void SerialPort::SetStopBits(int code)
{
    stopBits = code;
    ApplyAndReport();
}

void SerialPort::SetDtrControl(uint8_t code)
{
    dtrControl = code;
    ApplyAndReport();
}

void SerialPort::SetRtsControl(bool on)
{
    rtsOn = on;
    ApplyAndReport();
}
