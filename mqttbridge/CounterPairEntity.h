#pragma once
// An energy total: the counter pair <stem>_KWH and <stem>_MWH, one
// read-only sensor of their total in kWh, named by the stem. The pair is
// read so that a roll-over never tears it (see ElementReads::Read). Home
// Assistant takes any decrease of a total_increasing sensor for a new cycle
// of the meter: a fall to below half is taken as a reset of the counter, a
// smaller one as a misread and not published.
#include "mqttbridge/Entity.h"

class CounterPairEntity : public Entity {
public:
    CounterPairEntity(const BridgeConfig& config, const ElementConfig& entry);

    void AddReads(ElementReads& elementReads) override;
    void Answered(const std::vector<ReadValues>& values, EntityOutput& out) override;
    void PublishStates(EntityOutput& out) const override;
    // Never matches: the pair is not writable, its every set is refused.
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;

private:
    bool known = false;   // a total was published
    long long total = 0;  // the last one
    std::string text;
    bool decreaseTold = false;  // a smaller total was told already
};
