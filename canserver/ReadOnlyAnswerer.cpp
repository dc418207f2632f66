#include "canserver/ReadOnlyAnswerer.h"

#include "dictionary/ValueFormat.h"
#include "platform/Console.h"

bool ReadOnlyAnswerer::IsWriteRequest(const ComfortTelegram& request)
{
    const RequestClass kind = ClassifyRequest(request);
    return kind == rq_write_extended || kind == rq_write_short;
}

ComfortTelegram ReadOnlyAnswerer::Answer(const ComfortTelegram& request)
{
    if (!IsWriteRequest(request))
        return answerer.Answer(request);
    CanFrame frame;
    frame.Clear();
    char text[ElementTextSize];
    if (TelegramToFrame(request, frame) && FormatElement(frame, text))
        ConsolePrint(Priority::note, "read-only, write refused> %s\n", text);
    else
        ConsolePrint(Priority::note, "read-only, write refused\n");
    ComfortTelegram reply{};
    MakeReply(reply, false);
    return reply;
}
