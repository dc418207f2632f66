#include "canserver/BusAnswerer.h"

#include <cstdio>
#include <string>

#include "canserver/FrameTrace.h"
#include "dictionary/ValueFormat.h"
#include "platform/Console.h"

namespace {

// The controllers the identification probe asks, each once, in probe order.
std::string ProbedIds()
{
    std::string ids;
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        char id[8];
        snprintf(id, sizeof id, "0x%3.3x", probe->canId);
        if (ids.find(id) != std::string::npos)
            continue;
        if (!ids.empty())
            ids += ", ";
        ids += id;
    }
    return ids;
}

}  // namespace

BusAnswerer::BusAnswerer(RequestEngine& requestEngine, BusAnswererSettings answererSettings)
    : engine(requestEngine)
    , settings(answererSettings)
{}

bool BusAnswerer::Identify()
{
    if (engine.Identify(identification))
        return true;
    ExplainSilentBus();
    return false;
}

void BusAnswerer::ExplainSilentBus()
{
    if (engine.IsStopRequested())
        return;
    CanDriver* driver = engine.Receiver().Driver();
    if (driver == nullptr)
        return;
    // The two causes a user can act on: an adapter that is not there (or not
    // at this port or speed), or an adapter with a bus that does not answer.
    const std::string advice = driver->SilenceAdvice();
    if (!advice.empty()) {
        ConsolePrint(Priority::error, "%s\n", advice.c_str());
        return;
    }
    ConsolePrint(Priority::error,
                 "no controller answered the identification probe (ids %s): check the bus wiring and that the "
                 "bus runs at 20 kbit/s\n",
                 ProbedIds().c_str());
}

ComfortTelegram BusAnswerer::Answer(const ComfortTelegram& request)
{
    ComfortTelegram reply{};
    if (IsIdentificationQuery(request)) {
        MakeIdentificationReply(reply, identification);
        return reply;
    }
    // Negative, unless the bus answers a read or confirms a write.
    MakeReply(reply, false);
    CanFrame frame;
    frame.Clear();
    if (TelegramToFrame(request, frame))
        ForwardToBus(request, frame, reply);
    else if (settings.trace)
        ConsolePrint(Priority::trace, "- cannot convert to can frame\n");
    return reply;
}

void BusAnswerer::ForwardToBus(const ComfortTelegram& request, CanFrame frame, ComfortTelegram& reply)
{
    if (frame.canId != pc_can_id) {
        if (!settings.trace)
            PrintTraceLine(frame, Priority::warning, "wrong id> ");
        return;
    }
    switch (ClassifyRequest(request)) {
        case rq_read:
            if (std::optional<CanFrame> answer = engine.Exchange(frame, settings.replyTimeoutMs))
                FrameToTelegram(*answer, reply);
            break;
        case rq_write_extended:
        case rq_write_short: {
            frame.data[0] = static_cast<uint8_t>((frame.data[0] & 0xF0) | tt_write);
            const bool verified = engine.WriteVerified(frame) == RequestEngine::WriteOutcome::confirmed;
            MakeReply(reply, verified);
            if (!settings.trace) {
                // The element's text on a line of its own when it has one, then
                // the frame; both lines go out together.
                std::string before = verified ? "set param (true)> " : "set param (false)> ";
                char text[ElementTextSize];
                if (FormatElement(frame, text)) {
                    before += text;
                    before += '\n';
                }
                PrintTraceLine(frame, verified ? Priority::note : Priority::warning, before.c_str());
            }
            break;
        }
        default:
            if (!settings.trace)
                PrintTraceLine(frame, Priority::warning, "no answer> ");
            break;
    }
}
