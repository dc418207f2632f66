#include "drivers/KCanCS.h"

#include "can/FrameText.h"

KCanCS::KCanCS() = default;

KCanCS::~KCanCS() = default;

bool KCanCS::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return OpticalTelegramAssembly::IsPcSideTelegram(telegram);
}

bool KCanCS::Open(const char* device)
{
    ClearLine();
    SetBaudRate(2400);
    SetStopBits(2);
    SetParity(2);
    SetDtrControl(0);
    SetRtsControl(true);
    TakeDeviceText(device);
    return OpenPort();
}

int KCanCS::PartialLineWaitMs()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return assembly.WaitMs(line, KAsciiCanLine::ClockMs());
}

void KCanCS::NoByte()
{
    std::lock_guard<std::mutex> guard(lineLock);
    assembly.NoByte(line, KAsciiCanLine::ClockMs());
}

bool KCanCS::ReceiveTelegram(ComfortTelegram& telegram)
{
    return ReceiveBytes([&](int byte) {
        std::lock_guard<std::mutex> guard(lineLock);
        return assembly.Take(line, static_cast<uint8_t>(byte), KAsciiCanLine::ClockMs(), telegram);
    });
}

bool KCanCS::ReceiveFrame(KCanFrame& frame)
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

bool KCanCS::SendFrame(const KCanFrame& frame)
{
    ComfortTelegram telegram;
    if (!FrameToTelegram(frame, telegram)) {
        return false;
    }
    return SendTelegram(telegram);
}

bool KCanCS::SendTelegram(const ComfortTelegram& telegram)
{
    if (linkLost) {
        return false;
    }
    bool written = Write(telegram.bytes, sizeof telegram.bytes);
    // Bytes received before the answer never join those that follow it.
    ClearLine();
    return written;
}
