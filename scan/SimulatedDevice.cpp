#include "scan/SimulatedDevice.h"

#include "scan/ScanData.h"
#include "scan/ScanTable.h"

namespace {

// Puts the built-in table in use before main, which also sets the
// identification value from it. It lives in this unit on purpose: every
// program that serves requests links SimulateRequest, so the initialiser
// cannot be dropped from the static library.
struct BuiltInTableStartUp {
    BuiltInTableStartUp() { UseBuiltInScanTable(); }
};
const BuiltInTableStartUp builtInTableStartUp;

}  // namespace

bool SimulateRequest(const ComfortTelegram& request, ComfortTelegram& answer) {
    if (!scanReady) return false;

    KCanFrame requestFrame;
    const bool ok = TelegramToFrame(request, requestFrame);
    RequestClass requestClass = ClassifyRequest(request);
    // Only requests from the PC side's ids 0x680..0x68F are served.
    if (request[0] != 0x0D) requestClass = rq_invalid;

    const int receiver = requestFrame.ReceiverId();
    const scan_bucket& bucket = scanBuckets[ScanBucket(static_cast<uint16_t>(receiver))];
    if (!ok || bucket.first == -1 || requestClass == rq_invalid) return false;

    const int index = requestFrame.ElementIndex();

    // The answer goes from the addressed controller back to the requester and
    // keeps the request's element bytes.
    KCanFrame answerFrame = requestFrame;
    answerFrame.canId = static_cast<uint32_t>(receiver);
    answerFrame.data[0] = 0xD0 | tt_answer;
    answerFrame.SetReceiverId(static_cast<uint16_t>(requestFrame.canId));

    // Ids that share a bucket are not told apart: only the index is compared.
    scan_data* row = nullptr;
    for (int32_t j = bucket.first; j < bucket.first + bucket.count; ++j) {
        if (scanRows[j].index == index) {
            row = &scanRows[j];
            break;
        }
    }
    const uint16_t value = row != nullptr ? row->value : value_not_available;

    if (requestClass == rq_read) {
        answerFrame.SetValue(value);
        return FrameToTelegram(answerFrame, answer);
    }
    if (requestClass == rq_write_extended || requestClass == rq_write_short) {
        const int written = requestFrame.Value();
        if (row == nullptr || row->value == value_not_available || written == -1) {
            MakeReply(answer, false);
        } else {
            row->value = static_cast<uint16_t>(written);
            MakeReply(answer, true);
        }
        return true;
    }
    return false;  // the identification query is answered by the callers
}

bool SimulatedRead(uint16_t id, uint16_t index, uint16_t& value) {
    KCanFrame frame;
    ComfortTelegram request{};
    ComfortTelegram answer{};
    bool ok = frame.BuildRequest(pc_can_id, id, index);
    ok = ok && FrameToTelegram(frame, request);
    if (ok) ok = SimulateRequest(request, answer);
    if (ok) ok = TelegramToFrame(answer, frame);
    // Without an answer the frame is still the request, whose value is 0.
    const int read = frame.Value();
    if (read == -1) return false;
    value = static_cast<uint16_t>(read);
    return ok;
}

uint16_t ProbeSimulatedIdentification() {
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        uint16_t number = 0;
        const bool numberOk = SimulatedRead(probe->canId, probe->elementIndex, number) &&
                              number != value_not_available && number != 0;
        // Device ids and configuration words are read but only a software
        // number with its version makes an identification here.
        if (!numberOk || probe->elementIndex != software_number_index) continue;

        uint16_t version = value_not_available;
        if (!SimulatedRead(probe->canId, software_version_index, version)) continue;
        const uint16_t identification = ComposeIdentification(number, version);
        if (identification != 0) {
            identificationValue = identification;
            return identification;
        }
    }
    return 0;
}
