#include "drivers/OpticalDriver.h"

#include <cstring>

#include "can/FrameText.h"

OpticalDriver::OpticalDriver() = default;

OpticalDriver::~OpticalDriver() = default;

bool OpticalDriver::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return OpticalTelegramAssembly::IsPcSideTelegram(telegram);
}

Status OpticalDriver::Open(const char* device)
{
    ClearLine();
    Status opened = link.Open(device);
    std::strcpy(deviceName, link.DeviceName());
    return opened;
}

void OpticalDriver::Close()
{
    link.Close();
}

bool OpticalDriver::IsOpen()
{
    return link.IsOpen();
}

void OpticalDriver::CancelReceive()
{
    link.CancelReceive();
}

int OpticalDriver::LineLength()
{
    MutexLock guard(lineLock);
    return line.Length();
}

void OpticalDriver::ClearLine()
{
    MutexLock guard(lineLock);
    line.Clear();
}

void OpticalDriver::Restart()
{
    MutexLock guard(lineLock);
    line.Reset();
}

int OpticalDriver::PartialWaitMs()
{
    MutexLock guard(lineLock);
    return assembly.WaitMs(line, AsciiCanLine::ClockMs());
}

void OpticalDriver::NoByte()
{
    MutexLock guard(lineLock);
    assembly.NoByte(line, AsciiCanLine::ClockMs());
}

bool OpticalDriver::TakeByte(int byte)
{
    heardFromDevice = true;
    MutexLock guard(lineLock);
    return assembly.Take(line, static_cast<uint8_t>(byte), AsciiCanLine::ClockMs(), *receiving);
}

bool OpticalDriver::ReceiveTelegram(ComfortTelegram& telegram)
{
    receiving = &telegram;
    return link.Receive(*this);
}

bool OpticalDriver::ReceiveFrame(CanFrame& frame)
{
    ComfortTelegram telegram;
    if (!ReceiveTelegram(telegram))
        return false;
    if (TelegramToFrame(telegram, frame))
        LocalTimeStamp(frame.day, frame.timeOfDay);
    else
        frame.length = 0;
    return true;
}

bool OpticalDriver::SendFrame(const CanFrame& frame)
{
    ComfortTelegram telegram;
    if (!FrameToTelegram(frame, telegram))
        return false;
    return SendTelegram(telegram);
}

bool OpticalDriver::SendTelegram(const ComfortTelegram& telegram)
{
    if (!link.CanSend())
        return false;
    const bool written = link.Write(telegram.bytes, sizeof telegram.bytes);
    // Bytes received before the answer never join those that follow it.
    ClearLine();
    return written;
}
