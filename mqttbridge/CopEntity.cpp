#include "mqttbridge/CopEntity.h"

#include "dictionary/ElsterTable.h"
#include "mqttbridge/CounterPairEntity.h"
#include "values/ElementLookup.h"

#include <cstdio>

namespace {

bool Today(const CopKind& kind)
{
    return std::string(kind.period) == "today";
}

// The pair of a stem: the day counter's <stem>_WH and <stem>_KWH, or the
// total's <stem>_KWH and <stem>_MWH; the lower part first.
std::pair<int, int> PairRows(const std::string& stem, bool today)
{
    if (today)
        return {FindElementRow(stem + "_WH"), FindElementRow(stem + "_KWH")};
    return {FindElementRow(stem + "_KWH"), FindElementRow(stem + "_MWH")};
}

}  // namespace

std::string CopText(long long heat, long long electricity, long long unitsPerKwh)
{
    // Above 0.1 kWh: electricity / unitsPerKwh > 1 / 10.
    if (electricity * 10 <= unitsPerKwh || heat < 0)
        return CopEntity::unknown;
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(heat) / static_cast<double>(electricity));
    return text;
}

CopEntity::CopEntity(const BridgeConfig& bridgeConfig, const ElementConfig& element)
    : Entity(bridgeConfig, element)
    , kind(*FindCopKind(element.copOf, element.copPeriod))
{}

void CopEntity::AddReads(ElementReads& elementReads)
{
    const bool today = Today(kind);
    for (const std::vector<std::string>* stems : {&kind.heat, &kind.electricity}) {
        for (const std::string& stem : *stems) {
            const std::pair<int, int> rows = PairRows(stem, today);
            UseRead(elementReads.Add({entry.controller, ElsterTable[rows.first].index,
                                      static_cast<int>(ElsterTable[rows.second].index), entry.intervalSeconds}));
        }
    }
    parts.resize(Reads().size());
}

nlohmann::ordered_json CopEntity::DiscoveryPayload(DiscoveryExtras extras) const
{
    nlohmann::ordered_json object = Entity::DiscoveryPayload(extras);
    object["value_template"] = std::string("{{ None if value == '") + unknown + "' else value }}";
    return object;
}

void CopEntity::Answered(const std::vector<ReadValues>& values, EntityOutput& out)
{
    if (values.size() != parts.size())
        return;
    // A cycle is complete once every part answered anew.
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].known && values[i].sequence == parts[i].sequence)
            return;
    }
    AnswersAgain(out);
    bool available = true;
    bool fell = false;
    long long heat = 0, electricity = 0;
    const size_t heatParts = kind.heat.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        Part& part = parts[i];
        long long sum = 0;
        part.sequence = values[i].sequence;
        if (!CounterSum(values[i], sum)) {
            available = false;
            part.known = true;
            continue;
        }
        fell = fell || (part.known && part.sum >= 0 && sum < part.sum);
        part.known = true;
        part.sum = sum;
        (i < heatParts ? heat : electricity) += sum;
    }
    if (fell)
        return;
    text = available ? CopText(heat, electricity, Today(kind) ? 1000 : 1) : unknown;
    out.PublishState(ValueTopic(), text);
}

void CopEntity::PublishStates(EntityOutput& out) const
{
    if (!text.empty())
        out.PublishState(ValueTopic(), text);
}

SetPlan CopEntity::PlanSet(const std::string&) const
{
    SetPlan plan;
    plan.error = "not writable";
    plan.kind = "not writable";
    return plan;
}

std::string CopEntity::Holds(const SetPlan&) const
{
    return "";
}

void CopEntity::Written(const SetPlan&, EntityOutput&)
{}
