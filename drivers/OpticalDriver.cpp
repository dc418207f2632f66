#include "drivers/OpticalDriver.h"

#include "can/FrameText.h"

OpticalDriver::OpticalDriver() = default;

OpticalDriver::~OpticalDriver() = default;

bool OpticalDriver::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return OpticalTelegramAssembly::IsPcSideTelegram(telegram);
}

bool OpticalDriver::Open(const char* device)
{
    ClearLine();
    port.SetBaudRate(2400);
    port.SetStopBits(2);
    port.SetParity(2);
    port.SetDtrControl(0);
    port.SetRtsControl(true);
    TakeDeviceText(device);
    return OpenPort();
}

int OpticalDriver::PartialLineWaitMs()
{
    MutexLock guard(lineLock);
    return assembly.WaitMs(line, AsciiCanLine::ClockMs());
}

void OpticalDriver::NoByte()
{
    MutexLock guard(lineLock);
    assembly.NoByte(line, AsciiCanLine::ClockMs());
}

bool OpticalDriver::ReceiveTelegram(ComfortTelegram& telegram)
{
    return ReceiveBytes([&](int byte) {
        MutexLock guard(lineLock);
        return assembly.Take(line, static_cast<uint8_t>(byte), AsciiCanLine::ClockMs(), telegram);
    });
}

bool OpticalDriver::ReceiveFrame(CanFrame& frame)
{
    ComfortTelegram telegram;
    if (!ReceiveTelegram(telegram)) {
        return false;
    }
    if (TelegramToFrame(telegram, frame)) {
        LocalTimeStamp(frame.day, frame.timeOfDay);
    } else {
        frame.length = 0;
    }
    return true;
}

bool OpticalDriver::SendFrame(const CanFrame& frame)
{
    ComfortTelegram telegram;
    if (!FrameToTelegram(frame, telegram)) {
        return false;
    }
    return SendTelegram(telegram);
}

bool OpticalDriver::SendTelegram(const ComfortTelegram& telegram)
{
    if (IsLinkLost()) {
        return false;
    }
    bool written = port.Write(telegram.bytes, sizeof telegram.bytes);
    // Bytes received before the answer never join those that follow it.
    ClearLine();
    return written;
}
