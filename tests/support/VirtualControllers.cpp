#include "VirtualControllers.h"

#include <cstring>

namespace {
constexpr uint8_t typeWrite = 0;
constexpr uint8_t typeRead = 1;
constexpr uint8_t typeAnswer = 2;
constexpr uint8_t extendedMarker = 0xFA;

CanFrame Elster(uint16_t sender, uint16_t receiver, uint8_t type, uint16_t index, uint16_t value)
{
    CanFrame f;
    memset(&f, 0, sizeof f);
    f.canId = sender;
    f.length = 7;
    f.data[0] = static_cast<uint8_t>(((receiver >> 7) << 4) | type);
    f.data[1] = static_cast<uint8_t>(receiver & 0x7F);
    f.data[2] = extendedMarker;
    f.data[3] = static_cast<uint8_t>(index >> 8);
    f.data[4] = static_cast<uint8_t>(index);
    f.data[5] = static_cast<uint8_t>(value >> 8);
    f.data[6] = static_cast<uint8_t>(value);
    return f;
}
}  // namespace

CanFrame VirtualControllers::MakeRead(uint16_t sender, uint16_t receiver, uint16_t index)
{
    return Elster(sender, receiver, typeRead, index, 0);
}

CanFrame VirtualControllers::MakeWrite(uint16_t sender, uint16_t receiver, uint16_t index, uint16_t value)
{
    return Elster(sender, receiver, typeWrite, index, value);
}

CanFrame VirtualControllers::MakeAnswer(uint16_t sender, uint16_t receiver, uint16_t index, uint16_t value)
{
    return Elster(sender, receiver, typeAnswer, index, value);
}

CanFrame VirtualControllers::MakeFrame(uint32_t canId, std::vector<uint8_t> data)
{
    CanFrame f;
    memset(&f, 0, sizeof f);
    f.canId = canId;
    f.length = static_cast<int32_t>(data.size() > 8 ? 8 : data.size());
    if (f.length > 0)
        memcpy(f.data, data.data(), static_cast<size_t>(f.length));
    return f;
}

void VirtualControllers::Add(uint16_t canId, const std::map<uint16_t, uint16_t>& elements)
{
    MutexLock guard(lock);
    controllers[canId] = Controller{};
    controllers[canId].elements = elements;
}

void VirtualControllers::Remove(uint16_t canId)
{
    MutexLock guard(lock);
    controllers.erase(canId);
}

void VirtualControllers::SetElement(uint16_t canId, uint16_t index, uint16_t value)
{
    MutexLock guard(lock);
    controllers[canId].elements[index] = value;
}

std::optional<uint16_t> VirtualControllers::Element(uint16_t canId, uint16_t index) const
{
    MutexLock guard(lock);
    auto c = controllers.find(canId);
    if (c == controllers.end())
        return std::nullopt;
    auto e = c->second.elements.find(index);
    if (e == c->second.elements.end())
        return std::nullopt;
    return e->second;
}

void VirtualControllers::SetSilent(uint16_t canId, bool silent)
{
    MutexLock guard(lock);
    controllers[canId].silent = silent;
}

void VirtualControllers::SetAnswerDelay(uint16_t canId, int delayMs)
{
    MutexLock guard(lock);
    controllers[canId].delayMs = delayMs;
}

void VirtualControllers::SetAnswerValue(uint16_t canId, std::optional<uint16_t> value)
{
    MutexLock guard(lock);
    controllers[canId].answerValue = value;
}

void VirtualControllers::SetShortForm(uint16_t canId, bool shortForm)
{
    MutexLock guard(lock);
    controllers[canId].shortForm = shortForm;
}

void VirtualControllers::SetAnswerLength(uint16_t canId, std::optional<int> length)
{
    MutexLock guard(lock);
    controllers[canId].answerLength = length;
}

void VirtualControllers::SetExtraFrames(uint16_t canId, const std::vector<CanFrame>& frames)
{
    MutexLock guard(lock);
    controllers[canId].extraFrames = frames;
}

std::vector<VirtualControllers::Output> VirtualControllers::Handle(const CanFrame& request)
{
    MutexLock guard(lock);
    requests.push_back(request);
    std::vector<Output> out;
    // Elster frames are standard data frames with at least the extended index.
    if ((request.canId & 0xC0000000u) != 0 || request.length < 5)
        return out;
    uint16_t sender = static_cast<uint16_t>(request.canId & 0x7FF);
    uint16_t receiver = static_cast<uint16_t>((request.data[0] >> 4) * 128 + (request.data[1] & 0x7F));
    uint8_t type = request.data[0] & 0x0F;
    bool extended = request.data[2] == extendedMarker;
    if (extended && request.length < 7)
        return out;
    uint16_t index = extended ? static_cast<uint16_t>(request.data[3] << 8 | request.data[4]) : request.data[2];
    auto c = controllers.find(receiver);
    if (c == controllers.end() || c->second.silent)
        return out;
    Controller& controller = c->second;
    if (type == typeWrite) {
        uint16_t value = extended ? static_cast<uint16_t>(request.data[5] << 8 | request.data[6])
                                  : static_cast<uint16_t>(request.data[3] << 8 | request.data[4]);
        controller.elements[index] = value;
        ++controller.writes[index];
        return out;
    }
    if (type != typeRead)
        return out;
    ++controller.reads[index];
    for (const CanFrame& extra : controller.extraFrames)
        out.push_back({extra, 0});
    auto e = controller.elements.find(index);
    uint16_t value = e != controller.elements.end() ? e->second : 0x8000;
    if (controller.answerValue)
        value = *controller.answerValue;
    CanFrame answer = Elster(receiver, sender, typeAnswer, index, value);
    if (controller.shortForm && index < 0x100 && index != extendedMarker) {
        answer.length = 5;
        answer.data[2] = static_cast<uint8_t>(index);
        answer.data[3] = static_cast<uint8_t>(value >> 8);
        answer.data[4] = static_cast<uint8_t>(value);
        answer.data[5] = answer.data[6] = 0;
    }
    if (controller.answerLength && *controller.answerLength >= 0 && *controller.answerLength < answer.length) {
        answer.length = *controller.answerLength;
        for (int i = answer.length; i < 8; ++i)
            answer.data[i] = 0;
    }
    out.push_back({answer, controller.delayMs});
    return out;
}

std::vector<CanFrame> VirtualControllers::Requests() const
{
    MutexLock guard(lock);
    return requests;
}

int VirtualControllers::ReadCount(uint16_t canId, uint16_t index) const
{
    return Count(canId, index, false);
}

int VirtualControllers::WriteCount(uint16_t canId, uint16_t index) const
{
    return Count(canId, index, true);
}

int VirtualControllers::Count(uint16_t canId, uint16_t index, bool writes) const
{
    MutexLock guard(lock);
    auto c = controllers.find(canId);
    if (c == controllers.end())
        return 0;
    const std::map<uint16_t, int>& counts = writes ? c->second.writes : c->second.reads;
    auto n = counts.find(index);
    return n == counts.end() ? 0 : n->second;
}
