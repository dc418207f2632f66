#include "canserver/RequestEngine.h"

#include "can/ComfortTelegram.h"
#include "canserver/FrameTrace.h"

namespace {
constexpr uint16_t geraeteId = 0x000B;
constexpr uint16_t geraetekonfiguration2 = 0x015B;
}  // namespace

RequestEngine::RequestEngine() = default;

RequestEngine::Turn::Turn(RequestEngine& engine) : owner(engine)
{
    std::unique_lock<std::mutex> guard(owner.turnLock);
    const uint64_t ticket = owner.nextTicket++;
    owner.turnChanged.wait(guard, [&] { return owner.servingTicket == ticket; });
    guard.unlock();
    // The rest the controllers get between two requests; a stop ends it.
    if (owner.busGapMs > 0 && owner.lastTurnEnd != Deadline::Clock::time_point{})
        owner.WaitForStop(Deadline::At(owner.lastTurnEnd + std::chrono::milliseconds(owner.busGapMs)));
}

RequestEngine::Turn::~Turn()
{
    std::lock_guard<std::mutex> guard(owner.turnLock);
    owner.lastTurnEnd = Deadline::Clock::now();
    ++owner.servingTicket;
    owner.turnChanged.notify_all();
}

RequestEngine::~RequestEngine() = default;

bool RequestEngine::Open(const char* device, uint16_t canId)
{
    SetTrace(false);
    ownCanId = canId;
    return BusReceiver::Open(device);
}

CanFrame RequestEngine::ReadRequest(uint16_t canId, uint16_t elementIndex) const
{
    CanFrame frame;
    frame.Clear();
    frame.BuildRequest(ownCanId, canId, elementIndex);
    return frame;
}

bool RequestEngine::SendRequest(const CanFrame& request)
{
    bool sent = SendFrame(request);
    if (IsTracing())
        PrintTraceLine(request);
    return sent;
}

bool RequestEngine::IsAnswer(const CanFrame& frame, const CanFrame& request) const
{
    // The echo of the engine's own request (the adapter's acknowledgement).
    if (frame.canId == request.canId)
        return false;
    if (driverKind == dk_optical)
        return frame.length > 0;
    return frame.SameElement(request);
}

bool RequestEngine::Request(const CanFrame& request, unsigned tries, bool expectAnswer, int answerMs, CanFrame& answer)
{
    // Frames that came before the request are never its answer.
    CanFrame old;
    while (GetFrame(old)) {
    }
    // The adapter's echo of the request never answers it: it need not wake
    // this thread.
    struct QuietEcho {
        BusReceiver& server;
        QuietEcho(BusReceiver& owner, uint32_t canId) : server(owner) { server.SetQuietId(canId); }
        ~QuietEcho() { server.SetQuietId(std::nullopt); }
    } quiet(*this, request.canId);
    for (unsigned attempt = 1; attempt <= tries; ++attempt) {
        if (IsStopRequested())
            return false;
        const Deadline tryEnd = Deadline::In(tryBudgetMs);
        if (SendRequest(request)) {
            if (!expectAnswer)
                return true;
            const Deadline answerDue = Deadline::In(tries > 1 ? answerMsPerTry : answerMs);
            // A frame that arrived in time is taken even when this thread
            // looks late: the deadline only ends the wait for more.
            while (WaitForFrame(answer, answerDue)) {
                if (IsTracing())
                    PrintTraceLine(answer);
                if (IsAnswer(answer, request))
                    return true;
            }
        }
        if (attempt < tries && WaitForStop(tryEnd))
            return false;
    }
    return false;
}

std::optional<CanFrame> RequestEngine::Exchange(const CanFrame& request, int answerMs)
{
    Turn turn(*this);
    CanFrame answer;
    answer.Clear();
    if (!Request(request, 1, true, answerMs, answer))
        return std::nullopt;
    return answer;
}

bool RequestEngine::ReadLocked(uint16_t canId, uint16_t elementIndex, uint16_t& value)
{
    CanFrame answer;
    answer.Clear();
    if (!Request(ReadRequest(canId, elementIndex), readTries, true, readAnswerMs, answer))
        return false;
    if (answer.length != 7)
        return false;
    value = static_cast<uint16_t>(answer.Value());
    return true;
}

std::optional<uint16_t> RequestEngine::Read(uint16_t canId, uint16_t elementIndex)
{
    Turn turn(*this);
    uint16_t value = 0;
    if (!ReadLocked(canId, elementIndex, value))
        return std::nullopt;
    return value;
}

RequestEngine::WriteOutcome RequestEngine::WriteVerified(const CanFrame& write)
{
    if ((write.data[0] & 0x0F) != tt_write)
        return WriteOutcome::refused;
    Turn turn(*this);
    CanFrame answer;
    answer.Clear();
    if (!Request(write, 1, false, 0, answer))
        return WriteOutcome::notSent;
    if (WaitForStop(Deadline::In(readBackDelayMs)))
        return WriteOutcome::unconfirmed;
    // The same frame as a read: receiver and element stay, the value bytes
    // still hold the written value for the comparison.
    CanFrame readBack = write;
    readBack.data[0] += 1;
    if (!Request(readBack, readTries, true, readAnswerMs, answer))
        return WriteOutcome::unconfirmed;
    return answer.ConfirmsValue(readBack) ? WriteOutcome::confirmed : WriteOutcome::unconfirmed;
}

RequestEngine::WriteOutcome RequestEngine::WriteVerified(uint16_t canId, uint16_t elementIndex, uint16_t value)
{
    CanFrame write = ReadRequest(canId, elementIndex);
    write.data[0] = static_cast<uint8_t>((write.data[0] & 0xF0) | tt_write);
    write.SetValue(value);
    return WriteVerified(write);
}

bool RequestEngine::ReadElementLocked(uint16_t canId, uint16_t elementIndex, uint16_t& value, uint16_t& number,
                                      uint16_t& version)
{
    bool ok = ReadLocked(canId, elementIndex, value) && value != value_not_available && value != 0;
    if (!ok || elementIndex != software_number_index)
        return ok;
    bool read = ReadLocked(canId, software_version_index, version);
    number = value;
    value = value_not_available;
    return read;
}

bool RequestEngine::ReadElement(uint16_t canId, uint16_t elementIndex, uint16_t& value, uint16_t& number,
                                uint16_t& version)
{
    Turn turn(*this);
    return ReadElementLocked(canId, elementIndex, value, number, version);
}

bool RequestEngine::Identify(uint16_t& identification)
{
    Turn turn(*this);
    for (const IdentificationProbe* probe = IdentificationProbes; probe->elementIndex != 0; ++probe) {
        if (IsStopRequested())
            return false;
        uint16_t value = 0;
        uint16_t number = 0;
        uint16_t version = 0;
        if (!ReadElementLocked(probe->canId, probe->elementIndex, value, number, version))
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
