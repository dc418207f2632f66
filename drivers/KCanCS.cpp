#include "drivers/KCanCS.h"

#include <cstring>

#include "can/FrameText.h"
#include "platform/Sleep.h"

KCanCS::KCanCS() = default;

KCanCS::~KCanCS() = default;

bool KCanCS::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return telegram[0] >= 0x0D && telegram[0] <= 0x0F;
}

bool KCanCS::Open(const char* device)
{
    ClearLine();
    idlePolls = 0;
    SetBaudRate(2400);
    SetStopBits(2);
    SetParity(2);
    SetDtrControl(0);
    SetRtsControl(true);
    TakeDeviceText(device);
    return KComm::Open();
}

bool KCanCS::ReceiveTelegram(ComfortTelegram& telegram)
{
    for (;;) {
        int r = ReadLineByte();
        if (r == comm_no_byte) {
            break;
        }
        if (r > comm_no_byte) {
            continue;
        }
        ComfortTelegram candidate;
        {
            std::lock_guard<std::mutex> guard(lineLock);
            if (line.Length() != static_cast<int>(sizeof candidate.bytes)) {
                continue;
            }
            std::memcpy(candidate.bytes, line.Text(), sizeof candidate.bytes);
            line.Clear();
        }
        // Twelve bytes are one candidate as a whole: a bad one is dropped
        // without shifting by single bytes.
        if (ChecksumOk(candidate) && IsPcSideTelegram(candidate)) {
            telegram = candidate;
            return true;
        }
    }
    ++idlePolls;
    SleepMs(1);
    std::lock_guard<std::mutex> guard(lineLock);
    if (idlePolls > maxIdlePolls) {
        line.Clear();
    }
    if (line.Length() == 0) {
        idlePolls = 0;
    }
    return false;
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
    bool written = Write(telegram.bytes, sizeof telegram.bytes);
    // Bytes received before the answer never join those that follow it.
    ClearLine();
    return written;
}
