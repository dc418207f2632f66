#include "scan/SimulatedDevice.h"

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
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        uint16_t number = 0;
        const bool numberOk = SimulatedRead(table, probe->canId, probe->elementIndex, number) &&
                              number != value_not_available && number != 0;
        // Device ids and configuration words are read but only a software
        // number with its version makes an identification here.
        if (!numberOk || probe->elementIndex != software_number_index)
            continue;

        uint16_t version = value_not_available;
        if (!SimulatedRead(table, probe->canId, software_version_index, version))
            continue;
        const uint16_t identification = ComposeIdentification(number, version);
        if (identification != 0)
            return identification;
    }
    return 0;
}
