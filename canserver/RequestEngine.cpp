#include "canserver/RequestEngine.h"

#include <chrono>

#include "can/ComfortTelegram.h"
#include "can/FrameValue.h"
#include "can/IdentificationWalk.h"
#include "canserver/FrameTrace.h"
#include "platform/Console.h"

RequestEngine::RequestEngine(BusReceiver& busReceiver, RequestEngineOptions engineOptions)
    : receiver(busReceiver)
    , options(engineOptions)
    , trace(engineOptions.trace)
{}

RequestEngine::~RequestEngine() = default;

RequestEngine::Turn::Turn(RequestEngine& engine) : owner(engine)
{
    Deadline::Clock::time_point previousEnd;
    {
        MutexLock guard(owner.turnLock);
        const uint64_t ticket = owner.nextTicket++;
        guard.Wait(owner.turnChanged, [&]() REQUIRES(owner.turnLock) { return owner.servingTicket == ticket; });
        previousEnd = owner.lastTurnEnd;
    }
    // The rest the controllers get between two requests; a stop ends it.
    if (owner.options.busGapMs > 0 && previousEnd != Deadline::Clock::time_point{})
        owner.receiver.WaitForStop(Deadline::At(previousEnd + std::chrono::milliseconds(owner.options.busGapMs)));
}

RequestEngine::Turn::~Turn()
{
    MutexLock guard(owner.turnLock);
    owner.lastTurnEnd = Deadline::Clock::now();
    ++owner.servingTicket;
    owner.turnChanged.notify_all();
}

CanFrame RequestEngine::ReadRequest(uint16_t canId, uint16_t elementIndex) const
{
    CanFrame frame;
    frame.Clear();
    frame.BuildRequest(options.ownCanId, canId, elementIndex);
    return frame;
}

bool RequestEngine::SendRequest(const CanFrame& request)
{
    bool sent = receiver.SendFrame(request);
    if (IsTracing())
        PrintTraceLine(request);
    return sent;
}

bool RequestEngine::IsAnswer(const CanFrame& frame, const CanFrame& request) const
{
    // The echo of the engine's own request (the adapter's acknowledgement).
    if (frame.canId == request.canId)
        return false;
    if (options.anyFrameAnswers)
        return frame.length > 0;
    // A frame cut short answers nothing: its value would be made up.
    return frame.SameElement(request) && ReadFrameValue(frame).Whole();
}

bool RequestEngine::IsCutAnswer(const CanFrame& frame, const CanFrame& request) const
{
    if (options.anyFrameAnswers || frame.canId == request.canId || !frame.AddressesMatch(request))
        return false;
    const FrameValue found = ReadFrameValue(frame);
    return found.carriage == ValueCarriage::truncated &&
           (!found.hasIndex || static_cast<int>(found.index) == request.ElementIndex());
}

bool RequestEngine::Request(const CanFrame& request, unsigned tries, bool expectAnswer, int answerMs, CanFrame& answer)
{
    if (!expectAnswer || options.statistics == nullptr)
        return RequestOnBus(request, tries, expectAnswer, answerMs, answer);
    options.statistics->RequestForwarded();
    const auto start = std::chrono::steady_clock::now();
    const bool answered = RequestOnBus(request, tries, expectAnswer, answerMs, answer);
    if (answered)
        options.statistics->RequestAnswered(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
    else if (!IsStopRequested())
        options.statistics->RequestUnanswered();
    return answered;
}

bool RequestEngine::RequestOnBus(const CanFrame& request, unsigned tries, bool expectAnswer, int answerMs,
                                 CanFrame& answer)
{
    // The receive thread hands over only what may answer, so only this
    // thread wakes, and only for that. Frames that came before the request
    // are never its answer: the claim begins here. A trace shows every frame
    // seen during the wait, so then every frame is handed over.
    const bool tracing = IsTracing();
    BusReceiver::Claim claim(
        receiver, [this, &request, tracing](const CanFrame& frame) { return tracing || IsAnswer(frame, request); });
    for (unsigned attempt = 1; attempt <= tries; ++attempt) {
        if (IsStopRequested())
            return false;
        const Deadline tryEnd = Deadline::In(tryBudgetMs);
        if (SendRequest(request)) {
            if (!expectAnswer)
                return true;
            const Deadline answerDue = Deadline::In(tries > 1 ? answerMsPerTry : answerMs);
            while (claim.Wait(answer, answerDue)) {
                if (tracing)
                    PrintTraceLine(answer);
                if (IsAnswer(answer, request))
                    return true;
                if (tracing && IsCutAnswer(answer, request))
                    ConsolePrint(Priority::trace, "- short answer passed over: %s\n",
                                 FrameValueFault(ReadFrameValue(answer)).c_str());
            }
        }
        if (attempt < tries && receiver.WaitForStop(tryEnd))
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

std::optional<uint16_t> RequestEngine::ReadInTurn(uint16_t canId, uint16_t elementIndex)
{
    CanFrame answer;
    answer.Clear();
    if (!Request(ReadRequest(canId, elementIndex), readTries, true, readAnswerMs, answer))
        return std::nullopt;
    // Only the extended form's answer is the element's whole value.
    const FrameValue found = ReadFrameValue(answer);
    if (answer.length != 7 || !found.Whole())
        return std::nullopt;
    return found.value;
}

std::optional<uint16_t> RequestEngine::Read(uint16_t canId, uint16_t elementIndex)
{
    Turn turn(*this);
    return ReadInTurn(canId, elementIndex);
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
    if (receiver.WaitForStop(Deadline::In(readBackDelayMs)))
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

bool RequestEngine::Identify(uint16_t& identification)
{
    Turn turn(*this);
    const std::optional<ProbeFinding> found = WalkIdentificationProbes(
        [this](uint16_t canId, uint16_t elementIndex) { return ReadInTurn(canId, elementIndex); }, ProbeRules{},
        [this] { return IsStopRequested(); });
    if (!found)
        return false;
    identification = found->identification;
    return true;
}
