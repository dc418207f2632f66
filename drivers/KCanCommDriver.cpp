#include "drivers/KCanCommDriver.h"

#include <cstring>

#include "can/TextReaders.h"
#include "platform/Sleep.h"

KCanCommDriver::KCanCommDriver() = default;

KCanCommDriver::~KCanCommDriver()
{
    KComm::Close();
}

void KCanCommDriver::Close()
{
    KComm::Close();
}

bool KCanCommDriver::IsOpen()
{
    return KComm::IsOpen();
}

bool KCanCommDriver::ReceiveFrame(KCanFrame&)
{
    return false;
}

bool KCanCommDriver::ReadFrame(KCanFrame&)
{
    return false;
}

bool KCanCommDriver::SendFrame(const KCanFrame&)
{
    return false;
}

bool KCanCommDriver::SendTelegram(const ComfortTelegram&)
{
    return false;
}

int KCanCommDriver::LineLength()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.Length();
}

int32_t KCanCommDriver::ByteTimeout()
{
    std::lock_guard<std::mutex> guard(lineLock);
    return line.ByteTimeout();
}

void KCanCommDriver::SetByteTimeout(int32_t ms)
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.SetByteTimeout(ms);
}

void KCanCommDriver::ClearLine()
{
    std::lock_guard<std::mutex> guard(lineLock);
    line.Clear();
}

int KCanCommDriver::ReadLineByte()
{
    int r = ReadByte();
    std::unique_lock<std::mutex> guard(lineLock);
    if (r > comm_no_byte) {
        line.Clear();
        return r;
    }
    if (r == comm_no_byte && line.Length() == 0) {
        guard.unlock();
        SleepMs(1);
        return comm_no_byte;
    }
    return line.Store(r, KAsciiCanLine::ClockMs());
}

void KCanCommDriver::TakeDeviceText(const char* device)
{
    SetPortName(device);
    KCanDriver::Open(device);
    if (std::strncmp(deviceName, "com", 3) == 0) {
        const char* cursor = deviceName + 3;
        int64_t number = 0;
        if (ReadNumber(cursor, number)) {
            SetPortNumber(static_cast<int32_t>(static_cast<uint32_t>(number)));
        }
    }
}
