#include "canserver/KCanElster.h"

#include "can/ComfortTelegram.h"
#include "can/FrameText.h"
#include "platform/Sleep.h"

namespace {
constexpr uint16_t geraeteId = 0x000B;
constexpr uint16_t geraetekonfiguration2 = 0x015B;
constexpr unsigned readTries = 3;
constexpr int readPolls = 50;
constexpr int32_t readBackDelayMs = 50;
}  // namespace

KCanElster::KCanElster()
{
    requestFrame.Clear();
    answerFrame.Clear();
}

KCanElster::~KCanElster()
{
    EndReceiveThread();
}

bool KCanElster::Open(const char* device, uint16_t canId)
{
    SetTrace(false);
    ownCanId = canId;
    return KCanServer::Open(device);
}

void KCanElster::TraceRequest() const
{
    PrintTraceLine(requestFrame);
}

void KCanElster::TraceAnswer() const
{
    PrintTraceLine(answerFrame);
}

bool KCanElster::SendRequest()
{
    bool sent = SendFrame(requestFrame);
    if (IsTracing())
        TraceRequest();
    return sent;
}

bool KCanElster::TakeAnswer()
{
    if (!GetFrame(answerFrame))
        return false;
    if (IsTracing())
        TraceAnswer();
    return true;
}

void KCanElster::DrainAnswers()
{
    while (GetFrame(answerFrame)) {
    }
}

bool KCanElster::IsAnswer(const KCanFrame& frame) const
{
    // The echo of the engine's own request (the adapter's acknowledgement).
    if (frame.canId == requestFrame.canId)
        return false;
    if (driverKind == dk_optical)
        return frame.length > 0;
    return frame.SameElement(requestFrame);
}

bool KCanElster::PollOnce()
{
    while (TakeAnswer()) {
        if (IsAnswer(answerFrame))
            return true;
    }
    return false;
}

bool KCanElster::Request(unsigned tries, bool expectAnswer, int polls)
{
    DrainAnswers();
    for (unsigned attempt = 1; attempt <= tries; ++attempt) {
        // The budget counts polls, not elapsed time.
        int32_t budget = tryBudgetMs;
        if (SendRequest()) {
            if (!expectAnswer)
                return true;
            int count = tries > 1 ? pollsPerTry : polls;
            for (int poll = 0; poll < count; ++poll) {
                if (PollOnce())
                    return true;
                SleepMs(1);
                --budget;
            }
        }
        if (attempt < tries && budget > 0)
            SleepMs(budget);
    }
    return false;
}

bool KCanElster::BuildReadRequest(uint16_t canId, uint16_t elementIndex)
{
    return requestFrame.BuildRequest(ownCanId, canId, elementIndex);
}

bool KCanElster::ReadValue(uint16_t canId, uint16_t elementIndex, uint16_t& value)
{
    BuildReadRequest(canId, elementIndex);
    if (!Request(readTries, true, readPolls))
        return false;
    if (answerFrame.length != 7)
        return false;
    value = static_cast<uint16_t>(answerFrame.Value());
    return true;
}

bool KCanElster::WriteAndVerify()
{
    if ((requestFrame.data[0] & 0x0F) != tt_write)
        return false;
    if (!Request(1, false, 0))
        return false;
    SleepMs(readBackDelayMs);
    // The same frame as a read: receiver and element stay, the value bytes
    // still hold the written value for the comparison.
    requestFrame.data[0] += 1;
    bool confirmed = Request(readTries, true, readPolls);
    if (confirmed && !answerFrame.ConfirmsValue(requestFrame))
        confirmed = false;
    requestFrame.data[0] -= 1;
    return confirmed;
}

bool KCanElster::ReadElement(uint16_t canId, uint16_t elementIndex, uint16_t& value, uint16_t& number,
                             uint16_t& version)
{
    bool ok = ReadValue(canId, elementIndex, value) && value != value_not_available && value != 0;
    if (!ok || elementIndex != software_number_index)
        return ok;
    bool read = ReadValue(canId, software_version_index, version);
    number = value;
    value = value_not_available;
    return read;
}

bool KCanElster::Identify(uint16_t& identification)
{
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        uint16_t value = 0;
        uint16_t number = 0;
        uint16_t version = 0;
        if (!ReadElement(probe->canId, probe->elementIndex, value, number, version))
            continue;
        if (probe->elementIndex == geraeteId || probe->elementIndex == geraetekonfiguration2) {
            identification = value;
            return true;
        }
        if (probe->elementIndex == software_number_index) {
            uint16_t n = ComposeIdentification(number, version);
            if (n != 0) {
                identification = n;
                return true;
            }
        }
    }
    return false;
}
