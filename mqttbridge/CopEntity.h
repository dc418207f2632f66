#pragma once
// A COP: the heat a heat pump produced over the electricity it used, for
// heating, hot water or both, today (from the day counters) or in total
// (from the energy totals); see CopParts.h for the counters of each. A
// read-only sensor without unit or device class, a measurement with two
// decimals.
//
// It is computed only from parts read in the same cycle: every part
// answered anew since the last one. A cycle in which a part fell (the
// controller's reset at midnight, when the parts are read at different
// moments, or a misread) gives none: a quotient of an old and a new part
// means nothing. While the electricity is at most 0.1 kWh, or a part is
// not available, the COP is "unknown" (Home Assistant's unknown): a
// quotient of a near-zero means nothing either.
#include "mqttbridge/CopParts.h"
#include "mqttbridge/Entity.h"

class CopEntity : public Entity {
public:
    CopEntity(const BridgeConfig& config, const ElementConfig& entry);

    void AddReads(ElementReads& elementReads) override;
    nlohmann::ordered_json DiscoveryPayload(DiscoveryExtras extras) const override;
    void Answered(const std::vector<ReadValues>& values, EntityOutput& out) override;
    void PublishStates(EntityOutput& out) const override;
    // Refused: a COP is only computed.
    SetPlan PlanSet(const std::string& payload) const override;
    std::string Holds(const SetPlan& plan) const override;
    void Written(const SetPlan& plan, EntityOutput& out) override;

    // The payload of an unknown COP.
    static constexpr const char* unknown = "unknown";

private:
    // The parts' sums (in Wh today, kWh in total) as the last cycle left them.
    struct Part {
        unsigned long sequence = 0;  // of the answer last used
        bool known = false;
        long long sum = 0;
    };

    const CopKind& kind;
    std::vector<Part> parts;  // the heat parts, then the electricity parts
    std::string text;         // the last published, empty before
};

// "3.57" of heat over electricity; unknown when the electricity is at most
// 0.1 kWh. unitsPerKwh: of the sums (1000 for Wh).
std::string CopText(long long heat, long long electricity, long long unitsPerKwh);
