#pragma once
// Read-only serving: every write request is refused with a console line and
// the negative reply, before it reaches the answerer it wraps (the bus or
// the simulation); everything else passes through.
#include "can/TelegramAnswerer.h"

class ReadOnlyAnswerer final : public TelegramAnswerer {
public:
    explicit ReadOnlyAnswerer(TelegramAnswerer& inner) : answerer(inner) {}

    ComfortTelegram Answer(const ComfortTelegram& request) override;
    bool IsStopped() const override { return answerer.IsStopped(); }
    bool IsAlive() const override { return answerer.IsAlive(); }
    void Stop() override { answerer.Stop(); }

    static bool IsWriteRequest(const ComfortTelegram& request);

private:
    TelegramAnswerer& answerer;
};
