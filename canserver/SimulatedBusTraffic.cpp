#include "canserver/SimulatedBusTraffic.h"

#include <chrono>

#include "can/FrameValue.h"

SimulatedBusTraffic::SimulatedBusTraffic(TelegramAnswerer& simulatedAnswerer, BusTap& busTap,
                                         BusStatistics* busStatistics)
    : simulated(simulatedAnswerer)
    , tap(busTap)
    , statistics(busStatistics)
{}

ComfortTelegram SimulatedBusTraffic::Answer(const ComfortTelegram& request)
{
    CanFrame requestFrame;
    requestFrame.Clear();
    // The identification query is answered at start on a bus, and a
    // telegram that is no frame never reaches one.
    if (IsIdentificationQuery(request) || !TelegramToFrame(request, requestFrame))
        return simulated.Answer(request);
    const bool read = ClassifyRequest(request) == rq_read;
    MutexLock guard(busLock);
    tap.FrameSeen(requestFrame, true, WallClockNow());
    if (read && statistics != nullptr)
        statistics->RequestForwarded();
    const auto start = std::chrono::steady_clock::now();
    ComfortTelegram reply = simulated.Answer(request);
    if (!read)
        return reply;
    CanFrame answer;
    answer.Clear();
    const bool answered =
        TelegramToFrame(reply, answer) && answer.SameElement(requestFrame) && ReadFrameValue(answer).Whole();
    if (answered)
        tap.FrameSeen(answer, false, WallClockNow());
    if (statistics != nullptr) {
        if (answered)
            statistics->RequestAnswered(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
        else
            statistics->RequestUnanswered();
    }
    return reply;
}
