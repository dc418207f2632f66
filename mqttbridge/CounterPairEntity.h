#pragma once
// An energy total: the counter pair <stem>_KWH and <stem>_MWH, one
// read-only sensor of their total in kWh, named by the stem. The pair is
// read so that a roll-over never tears it (see ElementReads::Read). Home
// Assistant takes any decrease of a total_increasing sensor for a new cycle
// of the meter: a fall to below half is taken as a reset of the counter, a
// smaller one as a misread and not published.
//
// The day counters (DayCounterEntity) are pairs of the same make, a Wh part
// below a kWh part, with a cycle of a day.
#include "mqttbridge/Entity.h"

// The sum of a pair's answer in units of its lower part (kWh of a total,
// Wh of a day counter); false when a part is not available.
bool CounterSum(const ReadValues& values, long long& sum);

class CounterPairEntity : public Entity {
public:
    // How a kind of pair counts: its lower part's units in a kWh, and the
    // share of the last sum below which a smaller one is a new cycle.
    struct Counting {
        long long unitsPerKwh = 1;
        long long cycleBelowTenths = 5;  // of ten: 5 is half
        const char* newCycle = "taken as a reset of the counter";
    };

    CounterPairEntity(const BridgeConfig& config, const ElementConfig& entry);

    void AddReads(ElementReads& elementReads) override;
    void Answered(const std::vector<ReadValues>& values, EntityOutput& out) override;
    void PublishStates(EntityOutput& out) const override;
    // Never matches: the pair is not writable, its every set is refused.
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;

protected:
    CounterPairEntity(const BridgeConfig& config, const ElementConfig& entry, const Counting& counting);

private:
    // A sum in kWh as published: "1999", "12.345".
    std::string KwhText(long long sum) const;

    const Counting counting;
    bool known = false;   // a total was published
    long long total = 0;  // the last one
    std::string text;
    bool decreaseTold = false;  // a smaller total was told already
};
