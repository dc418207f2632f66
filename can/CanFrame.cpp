#include "can/CanFrame.h"

#include <cstring>

#include "can/FrameValue.h"

namespace {
constexpr uint8_t extended_marker = 0xFA;
}

void CanFrame::Clear()
{
    std::memset(this, 0, sizeof(*this));
}

bool CanFrame::BuildRequest(uint16_t sender, uint16_t receiver, uint16_t elementIndex)
{
    Clear();
    canId = sender;
    data[0] = tt_read;
    const bool receiverOk = SetReceiverId(receiver);
    const bool indexOk = SetExtendedIndex(elementIndex);  // written even when the receiver was refused
    return receiverOk && indexOk;
}

int CanFrame::ReceiverId() const
{
    if (length < 2)
        return -1;
    return (data[0] >> 4) * 128 + (data[1] & 0x7F);
}

bool CanFrame::SetReceiverId(uint16_t receiver)
{
    if (receiver > 0x7FF)
        return false;
    data[0] = static_cast<uint8_t>((data[0] & 0x0F) | ((receiver >> 7) << 4));
    data[1] = static_cast<uint8_t>(receiver & 0x7F);
    return true;
}

int CanFrame::ElementIndex() const
{
    const FrameValue found = ReadFrameValue(*this);
    return found.hasIndex ? found.index : -1;
}

bool CanFrame::SetExtendedIndex(uint16_t elementIndex)
{
    length = 7;
    data[2] = extended_marker;
    data[3] = static_cast<uint8_t>(elementIndex >> 8);
    data[4] = static_cast<uint8_t>(elementIndex & 0xFF);
    // 0x00FA cannot be told apart from the marker in the short form.
    return elementIndex != 0x00FA;
}

int CanFrame::Value() const
{
    const FrameValue found = ReadFrameValue(*this);
    return found.Whole() ? found.value : -1;
}

bool CanFrame::SetValue(uint16_t value)
{
    if (length != 5 && length != 7)
        return false;
    if (data[2] == extended_marker) {
        data[5] = static_cast<uint8_t>(value >> 8);
        data[6] = static_cast<uint8_t>(value & 0xFF);
        length = 7;
    } else {
        data[3] = static_cast<uint8_t>(value >> 8);
        data[4] = static_cast<uint8_t>(value & 0xFF);
    }
    return true;
}

bool CanFrame::AddressesMatch(const CanFrame& other) const
{
    // Whole 32-bit ids: a frame with a flag bit set never matches.
    return static_cast<int64_t>(other.ReceiverId()) == static_cast<int64_t>(canId) &&
           static_cast<int64_t>(ReceiverId()) == static_cast<int64_t>(other.canId);
}

bool CanFrame::SameElement(const CanFrame& other) const
{
    return AddressesMatch(other) && ElementIndex() == other.ElementIndex();
}

bool CanFrame::ConfirmsValue(const CanFrame& request) const
{
    const FrameValue answered = ReadFrameValue(*this);
    const FrameValue asked = ReadFrameValue(request);
    return answered.Whole() && asked.Whole() && SameElement(request) && answered.value == asked.value;
}
