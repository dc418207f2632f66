// The bus's rates from readings of thermgate's statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqttbridge/BusRates.h"

namespace {

struct Step {
    double at;  // seconds on the bridge's clock
    uint64_t frames;
    uint64_t unanswered;
    double uptime;
    // What the reading gives: rates or a baseline (restarted or not).
    bool hasRates;
    bool restarted;
    double framesPerMinute;
    double unansweredPerMinute;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

BusReading ReadingOf(const Step& step)
{
    BusReading reading;
    reading.frames = step.frames;
    reading.unanswered = step.unanswered;
    reading.busLoadPercent = 2.5;
    reading.uptimeSeconds = step.uptime;
    using Clock = std::chrono::steady_clock;
    reading.at = Clock::time_point{} +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1000 + step.at));
    return reading;
}

TEST(BusRates, TheFirstReadingIsTheBaselineAndTheRatesArePerMinute)
{
    const Case cases[] = {
        {"a baseline, then 30 s", {{0, 100, 4, 60, false, false, 0, 0}, {30, 160, 5, 90, true, false, 120, 2}}},
        {"each reading is the baseline of the next",
         {{0, 100, 4, 60, false, false, 0, 0},
          {30, 160, 5, 90, true, false, 120, 2},
          {60, 160, 5, 120, true, false, 0, 0},
          {90, 190, 8, 150, true, false, 60, 6}}},
        {"scaled to the time that passed, not the interval",
         {{0, 0, 0, 10, false, false, 0, 0}, {45, 90, 3, 55, true, false, 120, 4}}},
        {"a gap of the monitor port: the average over it",
         {{0, 0, 0, 10, false, false, 0, 0}, {300, 600, 0, 310, true, false, 120, 0}}},
        {"uptime in whole seconds: a second off is still the same run",
         {{0, 0, 0, 10.0, false, false, 0, 0}, {30, 30, 0, 39, true, false, 60, 0}}},
        {"thermgate started anew: the uptime fell",
         {{0, 1000, 50, 600, false, false, 0, 0},
          {30, 20, 1, 25, false, true, 0, 0},
          {60, 80, 1, 55, true, false, 120, 0}}},
        {"the counters fell, the uptime not (never a negative rate)",
         {{0, 1000, 50, 600, false, false, 0, 0}, {30, 999, 50, 630, false, true, 0, 0}}},
        {"only the unanswered fell", {{0, 1000, 50, 600, false, false, 0, 0}, {30, 1010, 49, 630, false, true, 0, 0}}},
        {"started anew while the port was lost, and ran longer than the reading before",
         {{0, 10, 0, 20, false, false, 0, 0}, {600, 500, 2, 60, false, true, 0, 0}}},
        {"no time between two readings: no rate, the older stays the baseline",
         {{0, 100, 0, 60, false, false, 0, 0},
          {0, 130, 0, 60, false, false, 0, 0},
          {30, 160, 0, 90, true, false, 120, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusRates rates;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("reading " + std::to_string(i + 1));
            const Step& step = c.steps[i];
            const BusFigures figures = rates.Add(ReadingOf(step));
            EXPECT_DOUBLE_EQ(figures.busLoadPercent, 2.5);
            EXPECT_EQ(figures.hasRates, step.hasRates);
            EXPECT_EQ(figures.restarted, step.restarted);
            if (step.hasRates) {
                EXPECT_NEAR(figures.framesPerMinute, step.framesPerMinute, 1e-9);
                EXPECT_NEAR(figures.unansweredPerMinute, step.unansweredPerMinute, 1e-9);
            }
        }
    }
}

TEST(BusRates, AResetMakesTheNextReadingABaseline)
{
    BusRates rates;
    EXPECT_FALSE(rates.Add(ReadingOf({0, 0, 0, 10, false, false, 0, 0})).hasRates);
    EXPECT_TRUE(rates.Add(ReadingOf({30, 30, 0, 40, false, false, 0, 0})).hasRates);
    rates.Reset();
    const BusFigures figures = rates.Add(ReadingOf({60, 60, 0, 70, false, false, 0, 0}));
    EXPECT_FALSE(figures.hasRates);
    EXPECT_FALSE(figures.restarted);
    EXPECT_TRUE(rates.Add(ReadingOf({90, 90, 0, 100, false, false, 0, 0})).hasRates);
}

}  // namespace
