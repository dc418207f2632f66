#pragma once
// Lets the answers of a simulation show on the monitor port, in the bus
// statistics and in the value cache as what they would be on a bus: each
// request a client sends as the frame thermgate would put on the bus (from
// its own id), each read's answer as the frame the controller would send
// back. The answers themselves are the simulation's, untouched.
#include "can/BusTap.h"
#include "can/TelegramAnswerer.h"
#include "canserver/BusStatistics.h"

class SimulatedBusTraffic final : public TelegramAnswerer {
public:
    // simulated, tap and statistics (may be null) outlive this answerer.
    SimulatedBusTraffic(TelegramAnswerer& simulated, BusTap& tap, BusStatistics* statistics);

    ComfortTelegram Answer(const ComfortTelegram& request) override;
    bool IsStopped() const override { return simulated.IsStopped(); }
    bool IsAlive() const override { return simulated.IsAlive(); }
    void Stop() override { simulated.Stop(); }

private:
    TelegramAnswerer& simulated;
    BusTap& tap;
    BusStatistics* const statistics;
    // The taps hear one exchange at a time, as on a bus.
    Mutex busLock;
};
