#include "drivers/CanalMessage.h"

namespace {

constexpr int flagsOffset = 0;
constexpr int idOffset = 8;
constexpr int countOffset = 12;
constexpr int dataOffset = 13;
constexpr int maxDataBytes = 8;

void PutLe32(CanalMessage& message, int offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        message[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const CanalMessage& message, int offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(message[offset + i]) << (8 * i);
    return value;
}

}  // namespace

CanalMessage CanalMessageFromFrame(const CanFrame& frame)
{
    CanalMessage message{};
    PutLe32(message, flagsOffset, frame.driverFlags);
    PutLe32(message, idOffset, frame.canId);
    message[countOffset] = static_cast<uint8_t>(frame.length & 0xFF);
    int n = frame.length < maxDataBytes ? frame.length : maxDataBytes;
    for (int i = 0; i < n; ++i)
        message[dataOffset + i] = frame.data[i];
    return message;
}

void FrameFromCanalMessage(const CanalMessage& message, CanFrame& frame)
{
    frame.driverFlags = GetLe32(message, flagsOffset);
    frame.canId = GetLe32(message, idOffset);
    int count = message[countOffset];
    int n = count < maxDataBytes ? count : maxDataBytes;
    for (int i = 0; i < n; ++i)
        frame.data[i] = message[dataOffset + i];
    frame.length = n;
}
