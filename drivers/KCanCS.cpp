#include "drivers/KCanCS.h"

#include <algorithm>
#include <cstring>

#include "can/FrameText.h"

KCanCS::KCanCS() = default;

KCanCS::~KCanCS() = default;

bool KCanCS::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return telegram[0] >= 0x0D && telegram[0] <= 0x0F;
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
    int32_t now = KAsciiCanLine::ClockMs();
    int32_t left = line.MsUntilOverdue(now);
    if (left < 0) {
        return -1;
    }
    int32_t whole = partialLimitMs + 1 - KAsciiCanLine::Elapsed(partialStartMs, now);
    return std::max<int32_t>(0, std::min(left, whole));
}

void KCanCS::NoByte()
{
    std::lock_guard<std::mutex> guard(lineLock);
    int32_t now = KAsciiCanLine::ClockMs();
    line.NoByte(now);
    if (line.Length() > 0 && KAsciiCanLine::Elapsed(partialStartMs, now) > partialLimitMs) {
        line.Clear();
    }
}

bool KCanCS::ReceiveTelegram(ComfortTelegram& telegram)
{
    return ReceiveBytes([&](int byte) {
        ComfortTelegram candidate;
        {
            std::lock_guard<std::mutex> guard(lineLock);
            int32_t now = KAsciiCanLine::ClockMs();
            if (line.Store(byte, now) >= KAsciiCanLine::noByte) {
                return false;
            }
            if (line.Length() == 1) {
                partialStartMs = now;
            }
            if (line.Length() != static_cast<int>(sizeof candidate.bytes)) {
                return false;
            }
            std::memcpy(candidate.bytes, line.Text(), sizeof candidate.bytes);
            line.Clear();
        }
        // Twelve bytes are one candidate as a whole: a bad one is dropped
        // without shifting by single bytes.
        if (!ChecksumOk(candidate) || !IsPcSideTelegram(candidate)) {
            return false;
        }
        telegram = candidate;
        return true;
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
