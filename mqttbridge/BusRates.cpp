#include "mqttbridge/BusRates.h"

BusFigures BusRates::Add(const BusReading& reading)
{
    BusFigures figures;
    figures.busLoadPercent = reading.busLoadPercent;
    if (!haveBaseline) {
        baseline = reading;
        haveBaseline = true;
        return figures;
    }
    const double elapsed = std::chrono::duration<double>(reading.at - baseline.at).count();
    // Within one run thermgate's uptime grows as the bridge's clock does;
    // what it falls behind by is how much later thermgate started.
    const double startMoved = elapsed - (reading.uptimeSeconds - baseline.uptimeSeconds);
    if (reading.uptimeSeconds < baseline.uptimeSeconds || reading.frames < baseline.frames ||
        reading.unanswered < baseline.unanswered ||
        startMoved > std::chrono::duration<double>(startTolerance).count()) {
        figures.restarted = true;
        baseline = reading;
        return figures;
    }
    // No time between the two: nothing to divide by; the older reading stays
    // the baseline.
    if (elapsed <= 0)
        return figures;
    const double perMinute = 60 / elapsed;
    figures.hasRates = true;
    figures.framesPerMinute = static_cast<double>(reading.frames - baseline.frames) * perMinute;
    figures.unansweredPerMinute = static_cast<double>(reading.unanswered - baseline.unanswered) * perMinute;
    baseline = reading;
    return figures;
}
