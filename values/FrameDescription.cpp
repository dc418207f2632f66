#include "values/FrameDescription.h"

#include <cstdio>
#include <ctime>

#include "can/FrameText.h"
#include "can/FrameValue.h"
#include "can/IdTexts.h"
#include "can/TelegramFields.h"
#include "dictionary/ElementIndex.h"
#include "dictionary/ElsterTable.h"
#include "dictionary/ValueFormat.h"

namespace {

constexpr uint32_t standardIdMask = 0x7FF;
constexpr uint32_t extendedIdMask = 0x1FFFFFFF;

bool CarriesTelegram(const CanFrame& frame, bool errorFrame)
{
    if (errorFrame || (frame.canId & (id_extended | id_remote)) != 0 || frame.canId > standardIdMask)
        return false;
    // A frame cut before its value is shown as it came, never with a value
    // made up from the bytes that are missing.
    return ReadFrameValue(frame).Whole();
}

}  // namespace

FrameDescription DescribeFrame(const CanFrame& frame, bool errorFrame)
{
    FrameDescription d;
    d.errorFrame = errorFrame;
    d.extendedId = !errorFrame && (frame.canId & id_extended) != 0;
    d.remote = !errorFrame && (frame.canId & id_remote) != 0;
    d.id = frame.canId & (errorFrame || d.extendedId ? extendedIdMask : standardIdMask);
    d.length = frame.length < 0 ? 0 : (frame.length > 8 ? 8 : frame.length);
    for (int i = 0; i < d.length; ++i)
        d.data[i] = frame.data[i];
    if (!CarriesTelegram(frame, errorFrame))
        return d;
    d.telegram = true;
    d.sender = static_cast<uint16_t>(d.id);
    d.receiver = static_cast<uint16_t>(frame.ReceiverId());
    d.type = frame.data[0] & 0x0F;
    const FrameValue found = ReadFrameValue(frame);
    d.extendedForm = found.extendedForm;
    d.index = found.index;
    d.value = found.value;
    d.element = ElementName(d.index);
    if (d.type != tt_read)
        d.valueText = ValueText(d.index, d.value);
    return d;
}

std::string FrameSummary(const FrameDescription& frame, bool raw)
{
    if (frame.telegram && !raw) {
        std::string line = IdText(frame.sender) + " -> " + IdText(frame.receiver) + "  " +
                           TelegramTypeText(frame.type) + "  " + frame.element + " (" + IndexText(frame.index) + ")";
        if (!frame.valueText.empty())
            line += "  " + frame.valueText;
        return line;
    }
    std::string line = std::string(frame.errorFrame ? "raw  error frame " : "raw  ") + FrameIdText(frame) + "  [" +
                       std::to_string(frame.length) + "]";
    if (frame.remote)
        line += "  remote request";
    else if (frame.length > 0)
        line += "  " + FrameDataText(frame);
    return line;
}

std::string FrameIdText(const FrameDescription& frame)
{
    char text[32];
    if (frame.errorFrame || frame.extendedId)
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(frame.id));
    else
        return IdText(static_cast<uint16_t>(frame.id));
    return text;
}

std::string FrameDataText(const FrameDescription& frame)
{
    std::string text;
    if (frame.remote)
        return text;
    for (int i = 0; i < frame.length; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", frame.data[i]);
        text += pair;
    }
    return text;
}

std::string TelegramTypeText(uint8_t type)
{
    if (type == tt_write || type == tt_read || type == tt_answer)
        return TelegramTypeName(type);
    return std::string(TelegramTypeName(type)) + "(" + std::to_string(type) + ")";
}

std::string LocalTimeOfDayText(int64_t seconds, int32_t microseconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return "--:--:--.---";
    const int32_t ms = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + microseconds / 1000;
    char text[32];
    FormatTimeOfDay(ms, text);
    return text;
}

std::string ValueText(uint16_t index, uint16_t value)
{
    const int row = ElementRow(index);
    char text[64];
    FormatValue(text, row < 0 ? static_cast<uint8_t>(et_default) : ElsterTable[row].type, value);
    return text;
}

std::string ElementName(uint16_t index)
{
    const int row = ElementRow(index);
    return row < 0 ? "?" : ElsterTable[row].name;
}

bool FrameFilter::Keeps(const FrameDescription& frame) const
{
    if (!frame.telegram) {
        if (!indices.empty())
            return false;
        return controllers.empty() ||
               (!frame.extendedId && !frame.errorFrame && controllers.count(static_cast<uint16_t>(frame.id)) > 0);
    }
    if (!indices.empty() && indices.count(frame.index) == 0)
        return false;
    return controllers.empty() || controllers.count(frame.sender) > 0 || controllers.count(frame.receiver) > 0;
}
