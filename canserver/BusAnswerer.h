#pragma once
// The controllers on the bus as the answerer of client telegrams: a read is
// forwarded and its answer handed back, a write is sent and confirmed by
// reading the element back, the identification query gets the
// identification the probe walk found at start.
#include <cstdint>

#include "can/TelegramAnswerer.h"
#include "canserver/RequestEngine.h"

struct BusAnswererSettings {
    // With trace on the engine traces every frame; without, writes and
    // refused requests get a line of their own.
    bool trace = false;
    // The wait for the answer of a forwarded read.
    int replyTimeoutMs = 50;
};

class BusAnswerer final : public TelegramAnswerer {
public:
    BusAnswerer(RequestEngine& engine, BusAnswererSettings settings);

    // Walks the identification probes on the bus. When no controller
    // answers, prints what the user can check (the adapter's own advice
    // when it never answered, else the bus's) and returns false.
    bool Identify();
    uint16_t Identification() const { return identification; }

    ComfortTelegram Answer(const ComfortTelegram& request) override;
    bool IsStopped() const override { return engine.IsStopRequested(); }
    bool IsAlive() const override { return engine.Receiver().IsReceiving(); }
    void Stop() override { engine.Receiver().RequestStop(); }

private:
    // reply holds the negative reply; a read's answer or a write's verdict
    // replaces it.
    void ForwardToBus(const ComfortTelegram& request, CanFrame frame, ComfortTelegram& reply);
    void ExplainSilentBus();

    RequestEngine& engine;
    const BusAnswererSettings settings;
    uint16_t identification = 0;  // set by Identify before serving
};
