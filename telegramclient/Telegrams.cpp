#include "telegramclient/Telegrams.h"

#include "can/CanFrame.h"

namespace {

bool BytesAre(const ComfortTelegram& telegram, int count, uint8_t byte)
{
    for (int i = 0; i < count; ++i) {
        if (telegram[i] != byte)
            return false;
    }
    return true;
}

}  // namespace

bool IdTravelsInTelegram(uint16_t canId)
{
    return canId <= 0x7FF && (canId & 0x70) == 0;
}

bool MakeReadTelegram(uint16_t controller, uint16_t index, ComfortTelegram& telegram)
{
    CanFrame frame;
    if (!IdTravelsInTelegram(controller) || !frame.BuildRequest(pc_can_id, controller, index))
        return false;
    return FrameToTelegram(frame, telegram);
}

bool MakeWriteTelegram(uint16_t controller, uint16_t index, uint16_t value, ComfortTelegram& telegram)
{
    CanFrame frame;
    if (!IdTravelsInTelegram(controller) || !frame.BuildRequest(pc_can_id, controller, index))
        return false;
    frame.data[0] = static_cast<uint8_t>(frame.data[0] & 0xF0);  // tt_write
    frame.SetValue(value);
    return FrameToTelegram(frame, telegram);
}

ReplyKind ClassifyReply(const ComfortTelegram& reply, uint16_t& value)
{
    if (!ChecksumOk(reply))
        return ReplyKind::malformed;
    if (BytesAre(reply, 10, 0xAA))
        return ReplyKind::negative;
    if (BytesAre(reply, 10, 0x55))
        return ReplyKind::positive;
    if (BytesAre(reply, 8, 0x55)) {
        value = static_cast<uint16_t>(reply[8] << 8 | reply[9]);
        return ReplyKind::value;
    }
    CanFrame frame;
    if (!TelegramToFrame(reply, frame) || (frame.data[0] & 0x0F) != tt_answer || !frame.HasValue())
        return ReplyKind::malformed;
    value = static_cast<uint16_t>(frame.Value());
    return ReplyKind::answer;
}

bool AnswerFits(const ComfortTelegram& answer, const ComfortTelegram& request)
{
    CanFrame answerFrame;
    CanFrame requestFrame;
    if (!TelegramToFrame(answer, answerFrame) || !TelegramToFrame(request, requestFrame))
        return false;
    return answerFrame.SameElement(requestFrame);
}
