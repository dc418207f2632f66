#pragma once
// What answers the telegrams of the PC clients: the controllers on a bus, or
// the simulated ones of a scan table. The telegram server frames, traces and
// times the sessions; what a request gets back is the answerer's alone.
#include "can/ComfortTelegram.h"

class TelegramAnswerer {
public:
    virtual ~TelegramAnswerer() = default;

    // The reply to one request of a client. Several sessions call at once.
    virtual ComfortTelegram Answer(const ComfortTelegram& request) = 0;
    // True once the answerer can answer no more (its bus stopped): the
    // sessions end.
    virtual bool IsStopped() const { return false; }
    // For the service watchdog: whatever the answerer runs on is alive.
    virtual bool IsAlive() const { return true; }
    // Ends an answer under way at once; the server is stopping.
    virtual void Stop() {}
};
