#include "scan/SimulatedDevice.h"

#include <optional>

#include "can/IdentificationWalk.h"

bool SimulateRequest(ScanTable& table, const ComfortTelegram& request, ComfortTelegram& answer)
{
    CanFrame requestFrame;
    const bool ok = TelegramToFrame(request, requestFrame);
    RequestClass requestClass = ClassifyRequest(request);
    // Only requests from the PC side's ids 0x680..0x68F are served.
    if (request[0] != 0x0D)
        requestClass = rq_invalid;

    const uint16_t receiver = static_cast<uint16_t>(requestFrame.ReceiverId());
    if (!ok || table.Bucket(ScanBucket(receiver)).first == -1 || requestClass == rq_invalid)
        return false;

    const uint16_t index = static_cast<uint16_t>(requestFrame.ElementIndex());

    // The answer goes from the addressed controller back to the requester and
    // keeps the request's element bytes.
    CanFrame answerFrame = requestFrame;
    answerFrame.canId = receiver;
    answerFrame.data[0] = 0xD0 | tt_answer;
    answerFrame.SetReceiverId(static_cast<uint16_t>(requestFrame.canId));

    if (requestClass == rq_read) {
        answerFrame.SetValue(table.Read(receiver, index));
        return FrameToTelegram(answerFrame, answer);
    }
    if (requestClass == rq_write_extended || requestClass == rq_write_short) {
        const int written = requestFrame.Value();
        MakeReply(answer, written != -1 && table.Write(receiver, index, static_cast<uint16_t>(written)));
        return true;
    }
    return false;  // the identification query is answered by the callers
}

bool SimulatedRead(ScanTable& table, uint16_t id, uint16_t index, uint16_t& value)
{
    CanFrame frame;
    ComfortTelegram request{};
    ComfortTelegram answer{};
    bool ok = frame.BuildRequest(pc_can_id, id, index);
    ok = ok && FrameToTelegram(frame, request);
    if (ok)
        ok = SimulateRequest(table, request, answer);
    if (ok)
        ok = TelegramToFrame(answer, frame);
    // Without an answer the frame is still the request, whose value is 0.
    const int read = frame.Value();
    if (read == -1)
        return false;
    value = static_cast<uint16_t>(read);
    return ok;
}

uint16_t ProbeSimulatedIdentification(ScanTable& table)
{
    // The tables hold the device ids and configuration words of the bus
    // they were scanned from; only a software number with its version
    // makes the simulation's identification.
    const std::optional<ProbeFinding> found = WalkIdentificationProbes(
        [&table](uint16_t canId, uint16_t elementIndex) -> std::optional<uint16_t> {
            uint16_t value = 0;
            if (!SimulatedRead(table, canId, elementIndex, value))
                return std::nullopt;
            return value;
        },
        ProbeRules{false});
    return found ? found->identification : 0;
}
