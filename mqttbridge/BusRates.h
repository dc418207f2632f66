#pragma once
// The bus's rates from two readings of thermgate's statistics: the frames
// (received and sent) and the unanswered requests between them, per minute
// of the time between the readings. thermgate counts from its start, so the
// first reading, and the first after thermgate started anew, is only the
// baseline of the next.
//
//   BusRates rates;
//   BusFigures figures = rates.Add(reading);   // each reading in turn
//   publish figures.busLoadPercent; when figures.hasRates, the two rates too
#include <chrono>
#include <cstdint>

struct BusReading {
    uint64_t frames = 0;  // received and sent since thermgate started
    uint64_t unanswered = 0;
    double busLoadPercent = 0;
    double uptimeSeconds = 0;  // thermgate's, whole seconds
    // When the reading came, on the bridge's clock.
    std::chrono::steady_clock::time_point at{};
};

struct BusFigures {
    double busLoadPercent = 0;
    // False for a baseline: the first reading, one after thermgate started
    // anew (restarted then tells which), or one no later than the one before.
    bool hasRates = false;
    bool restarted = false;
    double framesPerMinute = 0;
    double unansweredPerMinute = 0;
};

class BusRates {
public:
    // thermgate's uptime is told in whole seconds and a reading takes its
    // time: its start, reckoned back from a reading, moves by up to this
    // much between two readings of one run. A larger move forward is a
    // start anew, even one whose uptime has outgrown the last reading's
    // (the bridge lost the monitor port for longer than thermgate ran).
    static constexpr std::chrono::seconds startTolerance{5};

    BusFigures Add(const BusReading& reading);
    // Forgets the baseline (the next reading is one).
    void Reset() { haveBaseline = false; }

private:
    bool haveBaseline = false;
    BusReading baseline;
};
